"""The programs, scripts and settings the package tests take, from the
command line (each test file names the ones it needs):

  python3 -m pytest msi_test.py --platform win32|win64 --launcher Qavorin.exe
      --module Framework.dll --keyed-launcher Qavorin.exe --version-key <its key>
      --msi-script packaging/msi.py --wine wine64 --prefix <wine prefix dir>
  python3 -m pytest msi_arguments_test.py --msi-script packaging/msi.py
      --platform win32|win64 --launcher Qavorin.exe --module Framework.dll
      --stdcall-module Framework.dll --keyed-launcher Qavorin.exe --version-key <its key>
      --notice-launcher Qavorin.exe
  python3 -m pytest signing_test.py --platform win32|win64 --launcher Qavorin.exe
      --module Framework.dll --msi-script packaging/msi.py --sign-script packaging/sign.sh
      --image-test tests/image/image_test.py --machine <m> --project-version <v>
      --thread-exit-callback <name> --nm <nm>
  python3 -m pytest deb_test.py --cpack-config <build>/CPackConfig.cmake --cpack cpack
      --project-version <v> --cmake cmake --source <source dir> --module Framework.dll
  python3 -m pytest package_arguments_test.py --package-script scripts/package.sh
"""

HELP = {
    "--platform": "win32 or win64",
    "--launcher": "Qavorin.exe",
    "--module": "a Framework.dll",
    "--keyed-launcher": "a Qavorin.exe built for --version-key",
    "--version-key": "the version key the keyed launcher reads",
    "--notice-launcher": "a Qavorin.exe whose version record says the failure notice is on",
    "--stdcall-module": "a Framework.dll with stdcall exports",
    "--msi-script": "packaging/msi.py",
    "--sign-script": "packaging/sign.sh",
    "--image-test": "tests/image/image_test.py",
    "--machine": "the images' machine (i386 or x86-64)",
    "--project-version": "the project's version",
    "--thread-exit-callback": "the TLS callback's name, for the image test",
    "--nm": "the nm program, for the image test",
    "--wine": "the Wine program",
    "--prefix": "the Wine prefix of the test's own",
    "--cpack-config": "the build's CPackConfig.cmake",
    "--cpack": "the cpack program",
    "--cmake": "the cmake program",
    "--source": "the source tree",
    "--package-script": "scripts/package.sh",
}


def pytest_addoption(parser):
    group = parser.getgroup("packages", "the package tests' programs and settings")
    for option, text in HELP.items():
        group.addoption(option, help=text)

