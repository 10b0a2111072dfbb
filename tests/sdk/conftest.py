"""The build, tools and programs the SDK tests take, from the command line:

  python3 -m pytest sdk_test.py --target linux|win32|win64 --build <build dir>
      --source <source dir> --cmake cmake [--wine <wine64 or scripts/wine32.sh>]
  python3 -m pytest sdk_package_test.py --target linux|win32|win64 --build <build dir>
      --source <source dir> --cmake cmake --cpack cpack

-k <part of a case's name> runs some cases only.
"""

HELP = {
    "--target": "linux, win32 or win64: the target of the build",
    "--build": "the build tree whose SDK is installed",
    "--source": "the project's source tree (the sample and the test modules)",
    "--cmake": "cmake",
    "--cpack": "cpack",
    "--wine": "the program that runs Windows programs (wine64, scripts/wine32.sh)",
}


def pytest_addoption(parser):
    group = parser.getgroup("sdk", "the SDK and the modules built from it")
    for name, text in HELP.items():
        group.addoption(name, help=text)
