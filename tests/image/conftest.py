"""The images image_test inspects and what they must say, from the command
line:

  python3 -m pytest image_test.py --machine i386|x86-64 --project-version X.Y.Z
      --launcher Qavorin.exe --module Framework.dll --thread-exit-callback REGEX --nm NM
      [--vendor-launcher Qavorin.exe]

--vendor-launcher is a launcher built with another product's identity (the
one tests/packages builds: Tessaly, version 2.5.1, its key and a red disc
for its icon).
"""

import pytest

def pytest_addoption(parser):
    group = parser.getgroup("images", "the Windows images and what they must say")
    group.addoption("--machine", required=True, choices=("i386", "x86-64"),
                    help="the images' machine")
    group.addoption("--project-version", required=True,
                    help="the version the launcher's record must hold")
    group.addoption("--launcher", required=True, help="Qavorin.exe")
    group.addoption("--module", required=True, help="the development Framework.dll")
    group.addoption("--thread-exit-callback", required=True,
                    help="a regular expression for the name of the TLS callback")
    group.addoption("--nm", required=True,
                    help="the nm program that reads the images' symbol tables")
    group.addoption("--vendor-launcher",
                    help="a Qavorin.exe built with another product's identity")


@pytest.fixture(scope="session")
def options(request):
    return request.config.option
