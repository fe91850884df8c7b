"""Certificates made with openssl at test time."""
import os
import ssl
import subprocess
from dataclasses import dataclass


@dataclass
class Served:
    context: ssl.SSLContext
    ca: str


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_ca(folder, name):
    """A fresh CA (P-256) in folder: name.pem and name.key."""
    _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", f"{name}.key", "-out", f"{name}.pem", "-days", "30",
             "-subj", f"/CN=Pellix {name}", "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
    return os.path.join(folder, f"{name}.pem"), os.path.join(folder, f"{name}.key")


def server_context(folder, host, ca_cert, ca_key, name):
    """A TLS server context with a certificate for host signed by the CA
    (a new CA of its own when none is given)."""
    folder = os.path.join(folder, name)
    os.makedirs(folder, exist_ok=True)
    if not ca_cert or not ca_key:
        ca_cert, ca_key = make_ca(folder, "ca")
    with open(os.path.join(folder, "ext.cnf"), "w") as f:
        f.write(f"subjectAltName=DNS:{host},IP:127.0.0.1\n"
                "basicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\n")
    _openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", "server.key", "-out", "server.csr", "-subj", f"/CN={host}", cwd=folder)
    _openssl("x509", "-req", "-in", "server.csr", "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial",
             "-CAserial", os.path.join(folder, "ca.srl"), "-out", "server.pem", "-days", "30",
             "-extfile", "ext.cnf", cwd=folder)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))
    return Served(context=context, ca=ca_cert)
