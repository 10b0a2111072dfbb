"""The reg program the tests run, from the command line:

  python3 -m pytest reg_test.py --reg <reg program>
  python3 -m pytest reg_wine_test.py --reg <reg program>
"""

import pytest


def pytest_addoption(parser):
    parser.getgroup("reg").addoption("--reg", required=True, help="our reg program")


@pytest.fixture(scope="session")
def reg(request):
    return request.config.option.reg
