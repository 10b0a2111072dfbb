"""The images image_test inspects and what they must say, from the command
line:

  python3 -m pytest image_test.py --machine i386|x86-64 --project-version X.Y.Z
      --launcher Qavorin.exe --module Framework.dll --thread-exit-callback REGEX --nm NM
"""

import pytest

OPTIONS = ("machine", "project_version", "launcher", "module", "thread_exit_callback", "nm")


def pytest_addoption(parser):
    group = parser.getgroup("images", "the Windows images and what they must say")
    group.addoption("--machine", choices=("i386", "x86-64"), help="the images' machine")
    group.addoption("--project-version", help="the version the launcher's record must hold")
    group.addoption("--launcher", help="Qavorin.exe")
    group.addoption("--module", help="the development Framework.dll")
    group.addoption("--thread-exit-callback",
                    help="a regular expression for the name of the TLS callback")
    group.addoption("--nm", help="the nm program that reads the images' symbol tables")


@pytest.fixture(scope="session")
def options(request):
    options = request.config.option
    missing = ["--" + name.replace("_", "-") for name in OPTIONS if not getattr(options, name)]
    if missing:
        raise pytest.UsageError("give " + " ".join(missing))
    return options
