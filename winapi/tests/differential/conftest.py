"""The probes differential_test compares, from the command line:

  python3 -m pytest differential_test.py --windows-probe <probe.exe> --wine <wine>
      --linux-probe <differential_probe> --kept <kept.txt>
"""


def pytest_addoption(parser):
    group = parser.getgroup("differential", "the two builds of the probe")
    group.addoption("--windows-probe", required=True, help="the Windows build of the probe")
    group.addoption("--wine", required=True, help="the program that runs it")
    group.addoption("--linux-probe", required=True, help="the Linux build of the probe")
    group.addoption("--kept", required=True, help="the list of differences that are kept")
