"""The programs the launcher tests install and run, from the command line:

  python3 -m pytest launcher_e2e_test.py --launcher Qavorin.exe --module Framework.dll
      --module-no-entry <dll> --module-no-relaunch <dll> (--reg <reg> | --wine <wine64>)
  python3 -m pytest launcher_bad_input_test.py <the same>
      --module-with-dependency <dll> --dependency FrameworkDependency.dll --file-holder <exe>

-k <part of a case's name> runs some cases only.
"""


def pytest_addoption(parser):
    group = parser.getgroup("launcher", "the launcher and the modules it loads")
    group.addoption("--launcher", help="Qavorin.exe")
    group.addoption("--module", help="the development Framework.dll")
    group.addoption("--module-no-entry", help="a Framework.dll without the entry export")
    group.addoption("--module-no-relaunch", help="a Framework.dll without the relaunch export")
    group.addoption("--module-with-dependency",
                    help="a Framework.dll that imports FrameworkDependency.dll")
    group.addoption("--dependency", help="FrameworkDependency.dll")
    group.addoption("--module-mangled", help="a Framework.dll whose exports are C++-mangled")
    group.addoption("--module-decorated",
                    help="a Framework.dll whose exports use the API's calling convention")
    group.addoption("--strace", help="strace, for the count of a launch's system calls")
    group.addoption("--launcher-trace-off", help="Qavorin.exe built with the trace compiled out")
    group.addoption("--launcher-notice", help="Qavorin.exe built with the failure notice")
    group.addoption("--window-probe", help="the program that finds and closes a message box")
    group.addoption("--product-name", help="the title of the failure notice")
    group.addoption("--xvfb", help="the virtual X server the notice is shown on (Wine)")
    group.addoption("--file-holder", help="the program that holds a file open without sharing")
    group.addoption("--reg", help="the registry program (native runs)")
    group.addoption("--wine", help="the wine64 program (Windows builds)")
