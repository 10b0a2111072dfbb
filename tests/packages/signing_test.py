#!/usr/bin/env python3
"""The signing step: Qavorin.exe, Framework.dll and an installer package
signed with a certificate made for this run, the signatures verified, and
the image inspection run again on the signed images.

Each way of handing over the key is tried (PEM with a password file, PKCS#12
with the password in the environment, an unencrypted PEM key without a
password); a wrong password, a missing key and an encrypted key without its
password must fail with one line, without signing, prompting or the password
appearing in the output, and so must --check, which signs only a copy.

  signing_test.py --platform win32|win64 --launcher Qavorin.exe --module Framework.dll
      --msi-script packaging/msi.py --sign-script packaging/sign.sh
      --image-test tests/image/image_test.py --machine <m> --version <v>
      --thread-exit-callback <name>
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

from checks import Failures

PASSWORD = "pw-%d-not-in-logs" % os.getpid()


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
            raise RuntimeError("openssl failed: %s" % result.stdout.decode(errors="replace"))
    return cert, key, p12, password_file, plain_key


def verify(path, cert):
    result = run(["osslsigncode", "verify", "-CAfile", cert, "-in", path])
    return result.returncode == 0 and b"Succeeded" in result.stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("platform", "launcher", "module", "msi-script", "sign-script", "image-test",
                 "machine", "version", "thread-exit-callback", "nm"):
        parser.add_argument("--" + name, required=True)
    args = parser.parse_args()

    failures = Failures()
    check = failures.check

    scratch = tempfile.mkdtemp(prefix="qavorin-sign-")
    try:
        cert, key, p12, password_file, plain_key = make_certificate(scratch)
        clean = {k: v for k, v in os.environ.items() if not k.startswith("QAVORIN_SIGN_")}
        ways = [
            ("PEM certificate and key, password file",
             {"QAVORIN_SIGN_CERT": cert, "QAVORIN_SIGN_KEY": key,
              "QAVORIN_SIGN_PASSWORD_FILE": password_file}),
            ("PKCS#12, password in the environment",
             {"QAVORIN_SIGN_CERT": p12, "QAVORIN_SIGN_PASSWORD": PASSWORD}),
            ("PEM certificate and an unencrypted key, no password",
             {"QAVORIN_SIGN_CERT": cert, "QAVORIN_SIGN_KEY": plain_key}),
        ]
        for index, (name, settings) in enumerate(ways):
            work = os.path.join(scratch, "way%d" % index)
            os.makedirs(work)
            launcher = os.path.join(work, "Qavorin.exe")
            module = os.path.join(work, "Framework.dll")
            shutil.copy(args.launcher, launcher)
            shutil.copy(args.module, module)
            env = dict(clean, **settings)
            result = run([args.sign_script, launcher, module], env=env)
            output = result.stdout.decode(errors="replace")
            check(result.returncode == 0, "%s: signing the images failed: %s" % (name, output))
            check(PASSWORD not in output, "%s: the password was printed" % name)
            package = os.path.join(work, "Qavorin.msi")
            run([sys.executable, args.msi_script, "--platform", args.platform, "--scope", "user",
                 "--launcher", launcher, "--module", module, "--version", "1.0",
                 "--out", package], env=clean)
            result = run([args.sign_script, package], env=env)
            check(result.returncode == 0, "%s: signing the package failed: %s"
                  % (name, result.stdout.decode(errors="replace")))
            for path in (launcher, module, package):
                check(verify(path, cert), "%s: %s does not verify" % (name, os.path.basename(path)))
            if index == 0:
                # The signed images still pass the image inspection.
                result = run([sys.executable, "-m", "pytest", args.image_test,
                              "--machine", args.machine, "--project-version", args.version,
                              "--launcher", launcher, "--module", module,
                              "--thread-exit-callback", args.thread_exit_callback,
                              "--nm", args.nm])
                check(result.returncode == 0, "image inspection of the signed images failed: %s"
                      % result.stdout.decode(errors="replace"))

        # Failures: nothing signed, nothing half-written, no password shown.
        bad = [
            ("wrong password", {"QAVORIN_SIGN_CERT": p12, "QAVORIN_SIGN_PASSWORD": PASSWORD + "x"}),
            ("certificate without its key", {"QAVORIN_SIGN_CERT": cert}),
            ("missing certificate file", {"QAVORIN_SIGN_CERT": os.path.join(scratch, "none.p12")}),
            ("encrypted key without a password", {"QAVORIN_SIGN_CERT": cert,
                                                  "QAVORIN_SIGN_KEY": key}),
        ]
        for (name, settings), check_only in [(case, False) for case in bad] + [(bad[0], True)]:
            target = os.path.join(scratch, "unsigned.exe")
            shutil.copy(args.launcher, target)
            name += " (--check)" if check_only else ""
            result = run([args.sign_script] + (["--check"] if check_only else []) + [target],
                         env=dict(clean, **settings), stdin=subprocess.DEVNULL)
            check(len(result.stdout.decode(errors="replace").strip().splitlines()) == 1,
                  "%s: not one line: %r" % (name, result.stdout))
            output = result.stdout.decode(errors="replace")
            check(result.returncode != 0, "%s: signing did not fail" % name)
            check(PASSWORD not in output, "%s: the password was printed" % name)
            with open(target, "rb") as a, open(args.launcher, "rb") as b:
                check(a.read() == b.read(), "%s: the image was changed" % name)
            check(sorted(os.listdir(scratch)).count("unsigned.exe") == 1
                  and not [n for n in os.listdir(scratch) if n.startswith("unsigned.exe.")],
                  "%s: a partial output was left" % name)

        # --check signs a copy and leaves the file as it was.
        target = os.path.join(scratch, "unsigned.exe")
        result = run([args.sign_script, "--check", target], env=dict(clean, **ways[0][1]))
        with open(target, "rb") as a, open(args.launcher, "rb") as b:
            check(result.returncode == 0 and a.read() == b.read()
                  and os.listdir(scratch).count("unsigned.exe") == 1,
                  "--check failed or changed the image: %r" % result.stdout)

        # Without a certificate the step leaves the images as they are, and
        # says which.
        result = run([args.sign_script, target], env=clean)
        with open(target, "rb") as a, open(args.launcher, "rb") as b:
            check(result.returncode == 0 and a.read() == b.read(),
                  "without a certificate the image changed or the step failed")
        check(b"not signed: unsigned.exe" in result.stdout,
              "without a certificate the step did not say what it left unsigned: %r"
              % result.stdout)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    return failures.report("signing checks passed")


if __name__ == "__main__":
    sys.exit(main())
