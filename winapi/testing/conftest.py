"""The images and libraries layer_symbols_test reads, from the command line:

  python3 -m pytest layer_symbols_test.py --nm nm --layer libwinapi.so
      --images <image>... --test-libraries <archive>...
"""

import os


def pytest_addoption(parser):
    group = parser.getgroup("layer symbols", "the layer, the product's images, the test libraries")
    group.addoption("--nm", required=True, help="the nm program")
    group.addoption("--layer", required=True, help="libwinapi.so")
    group.addoption("--images", nargs="+", required=True, help="the product's images")
    group.addoption("--test-libraries", nargs="+", required=True,
                    help="the test libraries' archives")


def pytest_generate_tests(metafunc):
    """One test per image given."""
    options = metafunc.config.option
    if "image" in metafunc.fixturenames:
        metafunc.parametrize("image", options.images, ids=os.path.basename)
    if "image_or_layer" in metafunc.fixturenames:
        metafunc.parametrize("image_or_layer", options.images + [options.layer],
                             ids=os.path.basename)
