"""The signing step: Qavorin.exe, Framework.dll and an installer package
signed with a certificate made for this run, the signatures verified, and
the image inspection run again on the signed images.

Each way of handing over the key is tried (PEM with a password file, PKCS#12
with the password in the environment, an unencrypted PEM key without a
password); a wrong password, a missing key and an encrypted key without its
password must fail with one line, without signing, prompting or the password
appearing in the output, and so must --check, which signs only a copy.
conftest.py names the options.
"""

import os
import shutil
import subprocess
import sys
import tempfile

import pytest

from checks import required_options

PASSWORD = f"pw-{os.getpid()}-not-in-logs"


def run(command, **kwargs):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=120, **kwargs)


def make_certificate(scratch):
    plain_key = os.path.join(scratch, "plain-key.pem")
    key = os.path.join(scratch, "key.pem")
    cert = os.path.join(scratch, "cert.pem")
    p12 = os.path.join(scratch, "cert.p12")
    password_file = os.path.join(scratch, "password")
    with open(password_file, "w") as f:
        f.write(PASSWORD + "\n")
    env = dict(os.environ, TEST_PASSWORD=PASSWORD)
    for command in (
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-sha256", "-days", "2",
             "-subj", "/CN=Qavorin Test Signing", "-keyout", key, "-out", cert,
             "-passout", "env:TEST_PASSWORD"],
            ["openssl", "pkcs12", "-export", "-in", cert, "-inkey", key,
             "-passin", "env:TEST_PASSWORD", "-passout", "env:TEST_PASSWORD", "-out", p12],
            ["openssl", "pkey", "-in", key, "-passin", "env:TEST_PASSWORD", "-out", plain_key]):
        result = run(command, env=env)
        if result.returncode != 0:
            raise RuntimeError(f"openssl failed: {result.stdout.decode(errors='replace')}")
    return cert, key, p12, password_file, plain_key


def verify(path, cert):
    result = run(["osslsigncode", "verify", "-CAfile", cert, "-in", path])
    return result.returncode == 0 and b"Succeeded" in result.stdout


# (what, the settings) of each way of handing over the key; in the settings
# {cert}, {key}, {p12}, {password_file} and {plain_key} stand for the files
# make_certificate made.
WAYS = [
    ("PEM certificate and key, password file",
     {"QAVORIN_SIGN_CERT": "{cert}", "QAVORIN_SIGN_KEY": "{key}",
      "QAVORIN_SIGN_PASSWORD_FILE": "{password_file}"}),
    ("PKCS#12, password in the environment",
     {"QAVORIN_SIGN_CERT": "{p12}", "QAVORIN_SIGN_PASSWORD": PASSWORD}),
    ("PEM certificate and an unencrypted key, no password",
     {"QAVORIN_SIGN_CERT": "{cert}", "QAVORIN_SIGN_KEY": "{plain_key}"}),
]

# Failures: nothing signed, nothing half-written, no password shown. {work}
# is the test's own folder.
BAD = [
    ("wrong password", {"QAVORIN_SIGN_CERT": "{p12}", "QAVORIN_SIGN_PASSWORD": PASSWORD + "x"}),
    ("certificate without its key", {"QAVORIN_SIGN_CERT": "{cert}"}),
    ("missing certificate file", {"QAVORIN_SIGN_CERT": "{work}/none.p12"}),
    ("encrypted key without a password", {"QAVORIN_SIGN_CERT": "{cert}",
                                          "QAVORIN_SIGN_KEY": "{key}"}),
]


@pytest.fixture(scope="module")
def options(request):
    return required_options(request, "--platform", "--launcher", "--module", "--msi-script",
                            "--sign-script", "--image-test", "--machine", "--project-version",
                            "--thread-exit-callback", "--nm")


@pytest.fixture(scope="module")
def files():
    """The certificate made for the run, and the folder that holds it."""
    with tempfile.TemporaryDirectory(prefix="qavorin-sign-") as scratch:
        cert, key, p12, password_file, plain_key = make_certificate(scratch)
        yield dict(scratch=scratch, cert=cert, key=key, p12=p12, password_file=password_file,
                   plain_key=plain_key)


@pytest.fixture
def work(files):
    """A folder of the test's own beside the certificate."""
    folder = tempfile.mkdtemp(dir=files["scratch"])
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture(scope="module")
def clean():
    """The environment without any signing setting."""
    return {k: v for k, v in os.environ.items() if not k.startswith("QAVORIN_SIGN_")}


def settings_of(settings, files, work):
    return {name: value.format(work=work, **files) for name, value in settings.items()}


def same_file(a, b):
    with open(a, "rb") as first, open(b, "rb") as second:
        return first.read() == second.read()


@pytest.mark.parametrize("index", range(len(WAYS)), ids=[name for name, _ in WAYS])
def test_signs_and_verifies(options, files, work, clean, index):
    name, settings = WAYS[index]
    launcher = os.path.join(work, "Qavorin.exe")
    module = os.path.join(work, "Framework.dll")
    shutil.copy(options.launcher, launcher)
    shutil.copy(options.module, module)
    env = dict(clean, **settings_of(settings, files, work))
    result = run([options.sign_script, launcher, module], env=env)
    output = result.stdout.decode(errors="replace")
    assert result.returncode == 0, f"{name}: signing the images failed: {output}"
    assert PASSWORD not in output, f"{name}: the password was printed"
    package = os.path.join(work, "Qavorin.msi")
    run([sys.executable, options.msi_script, "--platform", options.platform, "--scope", "user",
         "--launcher", launcher, "--module", module, "--version", "1.0", "--out", package],
        env=clean)
    result = run([options.sign_script, package], env=env)
    assert result.returncode == 0, \
        f"{name}: signing the package failed: {result.stdout.decode(errors='replace')}"
    unverified = [os.path.basename(path) for path in (launcher, module, package)
                  if not verify(path, files["cert"])]
    assert not unverified, f"{name}: {', '.join(unverified)} does not verify"
    if index == 0:
        # The signed images still pass the image inspection.
        result = run([sys.executable, "-m", "pytest", options.image_test,
                      "--machine", options.machine, "--project-version", options.project_version,
                      "--launcher", launcher, "--module", module,
                      "--thread-exit-callback", options.thread_exit_callback,
                      "--nm", options.nm])
        said = result.stdout.decode(errors="replace")
        assert result.returncode == 0, f"image inspection of the signed images failed: {said}"


# The last case is the first again, with --check.
@pytest.mark.parametrize("name, settings, check_only",
                         [(name, settings, False) for name, settings in BAD]
                         + [(BAD[0][0] + " (--check)", BAD[0][1], True)],
                         ids=[name for name, _ in BAD] + [BAD[0][0] + " (--check)"])
def test_refuses_without_signing(options, files, work, clean, name, settings, check_only):
    target = os.path.join(work, "unsigned.exe")
    shutil.copy(options.launcher, target)
    result = run([options.sign_script] + (["--check"] if check_only else []) + [target],
                 env=dict(clean, **settings_of(settings, files, work)), stdin=subprocess.DEVNULL)
    output = result.stdout.decode(errors="replace")
    assert len(output.strip().splitlines()) == 1, f"{name}: not one line: {result.stdout!r}"
    assert result.returncode != 0, f"{name}: signing did not fail"
    assert PASSWORD not in output, f"{name}: the password was printed"
    assert same_file(target, options.launcher), f"{name}: the image was changed"
    assert (sorted(os.listdir(work)).count("unsigned.exe") == 1
            and not [n for n in os.listdir(work) if n.startswith("unsigned.exe.")]), \
        f"{name}: a partial output was left"


def test_check_signs_a_copy_and_leaves_the_file_as_it_was(options, files, work, clean):
    target = os.path.join(work, "unsigned.exe")
    shutil.copy(options.launcher, target)
    result = run([options.sign_script, "--check", target],
                 env=dict(clean, **settings_of(WAYS[0][1], files, work)))
    assert (result.returncode == 0 and same_file(target, options.launcher)
            and os.listdir(work).count("unsigned.exe") == 1), \
        f"--check failed or changed the image: {result.stdout!r}"


# Without a certificate the step leaves the images as they are, and says
# which.
def test_without_a_certificate_the_image_stays_and_the_step_says_so(options, work, clean):
    target = os.path.join(work, "unsigned.exe")
    shutil.copy(options.launcher, target)
    result = run([options.sign_script, target], env=clean)
    assert result.returncode == 0 and same_file(target, options.launcher), \
        "without a certificate the image changed or the step failed"
    assert b"not signed: unsigned.exe" in result.stdout, \
        f"without a certificate the step did not say what it left unsigned: {result.stdout!r}"


def test_one_file_signed_at_one_time_is_signed_alike(options, files, work, clean):
    """Two runs of a release sign its module at the same QAVORIN_SIGN_TIME
    and give the same bytes, so their packages install over each other; at
    another time the signature differs. A time that is no number is refused."""
    signed = {}
    for name, time in (("first", "1700000000"), ("second", "1700000000"),
                       ("later", "1700000100")):
        target = os.path.join(work, name + ".dll")
        shutil.copy(options.module, target)
        env = dict(clean, QAVORIN_SIGN_TIME=time, **settings_of(WAYS[2][1], files, work))
        result = run([options.sign_script, target], env=env)
        assert result.returncode == 0, f"signing {name} failed: {result.stdout!r}"
        signed[name] = target
    assert same_file(signed["first"], signed["second"]), "one time, two signatures"
    assert not same_file(signed["first"], signed["later"]), "the time is not in the signature"
    target = os.path.join(work, "bad-time.dll")
    shutil.copy(options.module, target)
    result = run([options.sign_script, target],
                 env=dict(clean, QAVORIN_SIGN_TIME="yesterday",
                          **settings_of(WAYS[2][1], files, work)))
    assert result.returncode != 0 and same_file(target, options.module), \
        f"a signing time that is no number was taken: {result.stdout!r}"
