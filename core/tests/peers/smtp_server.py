#!/usr/bin/env python3
"""A throw-away SMTP server for the SMTP tests, on 127.0.0.1 only.

Starts several listeners in one process and prints their ports as one JSON line:
  plain     no TLS, AUTH offered (PLAIN, LOGIN, XOAUTH2, CRAM-MD5)
  starttls  STARTTLS required before anything else
  tls       TLS from the first byte
  login     no TLS, PLAIN not offered
  cram      no TLS, only CRAM-MD5 offered
  utf8      no TLS, SMTPUTF8 offered (the others don't, and refuse 8-bit commands)
  filing    no TLS; with DOVEADM_CONF given, also files each accepted message into the signed-in
            user's "Sent" of that Dovecot (doveadm save), as servers that keep sent mail do
Every accepted message is written to OUTDIR as JSON (ehlo, auth mechanism, envelope with the
MAIL FROM parameters, data).
Refusals are chosen by the test through names: user "refuse550" gets 550 at AUTH, "busy451" 451;
recipient "refuse550@..." gets 550, "busy451@..." 451; sender "busy421@..." gets 421. A message to
"cut@..." is taken in and the connection then dropped without an answer, as a network cut would.
Holds, for tests that end the client at a chosen point: with a recipient "hold-rcpt@..." the server
keeps its answer to that RCPT (nothing of the message has gone); with "hold-data@..." it takes the
message in, records it and keeps its answer to the data; with "hold-quit@..." it answers the data
250 and keeps its answer to QUIT. A held answer waits until the client goes (at most 60 s); the
file "holding-rcpt", "holding-data" or "holding-quit" in OUTDIR says the hold has begun, and
while it is there that hold is not made again. A recipient "slow@..." gets its answer after one
second.
Each record carries "seq", its place in the order the server accepted the messages.
The server exits when its standard input closes.

usage: smtp_server.py CERT KEY OUTDIR [DOVEADM_CONF]
"""
import asyncio
import base64
import json
import logging
import os
import ssl
import subprocess
import sys
import uuid
import warnings

from aiosmtpd.smtp import SMTP, AuthResult

# The library's notices (its older session fields, the expected TLS refusals) are not the test's.
warnings.filterwarnings("ignore")
logging.getLogger("mail.log").setLevel(logging.CRITICAL)

PASSWORD = b"right-password"
TOKEN = "right-token"


HOLD_LIMIT = 60.0


async def hold(server, outdir, name):
    """Keeps the answer until the client has gone (or HOLD_LIMIT), after noting the hold. Each
    hold happens once until the test empties OUTDIR, so a later send of the same message goes."""
    marker = os.path.join(outdir, "holding-" + name)
    if os.path.exists(marker):
        return
    with open(marker, "w"):
        pass
    waited = 0.0
    while server.transport is not None and not server.transport.is_closing() and waited < HOLD_LIMIT:
        await asyncio.sleep(0.05)
        waited += 0.05


class Handler:
    accepted = 0  # shared by every listener of the process

    def __init__(self, outdir, doveadm_conf=None):
        self.outdir = outdir
        self.doveadm_conf = doveadm_conf

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if address.startswith("busy421"):
            return "421 4.3.2 Service shutting down"
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.startswith("refuse550"):
            return "550 5.1.1 No such mailbox here"
        if address.startswith("busy451"):
            return "451 4.3.0 Mailbox busy, try later"
        if address.startswith("hold-rcpt@"):
            await hold(server, self.outdir, "rcpt")
        if address.startswith("hold-quit@"):
            session.velmio_hold_quit = True
        if address.startswith("slow@"):
            await asyncio.sleep(1.0)
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_QUIT(self, server, session, envelope):
        if getattr(session, "velmio_hold_quit", False):
            await hold(server, self.outdir, "quit")
        return "221 Bye"

    async def handle_DATA(self, server, session, envelope):
        if any(r.startswith("cut@") for r in envelope.rcpt_tos):
            server.transport.abort()
            return "421 4.4.2 Connection dropped"  # never reaches the client
        Handler.accepted += 1
        record = {
            "seq": Handler.accepted,
            "ehlo": session.host_name,
            "auth": session.auth_data if isinstance(session.auth_data, str) else None,
            "mail_from": envelope.mail_from,
            "mail_options": envelope.mail_options,
            "rcpt_tos": envelope.rcpt_tos,
            "data": envelope.original_content.decode("utf-8", "replace"),
        }
        path = os.path.join(self.outdir, uuid.uuid4().hex + ".json")
        with open(path + ".tmp", "w") as f:
            json.dump(record, f)
        if self.doveadm_conf and getattr(session, "velmio_login", None):
            # Filed before the reply, as a server that keeps sent mail has it in Sent at once.
            subprocess.run(["/usr/bin/doveadm", "-c", self.doveadm_conf, "save", "-u", session.velmio_login,
                            "-m", "Sent"], input=envelope.original_content, check=False)
        os.rename(path + ".tmp", path)
        if any(r.startswith("hold-data@") for r in envelope.rcpt_tos):
            await hold(server, self.outdir, "data")
        return "250 Message accepted"

    # XOAUTH2: base64("user=" user "\x01auth=Bearer " token "\x01\x01")
    async def auth_XOAUTH2(self, server, args):
        try:
            if len(args) >= 2:
                response = base64.b64decode(args[1])
            else:
                response = await server.challenge_auth("", encode_to_b64=False)
                if not isinstance(response, bytes):
                    return AuthResult(success=False, handled=True)
            fields = response.decode().split("\x01")
        except Exception:
            return AuthResult(success=False, handled=False)
        if "auth=Bearer " + TOKEN in fields:
            for field in fields:
                if field.startswith("user="):
                    server.session.velmio_login = field[len("user="):]
            return AuthResult(success=True, auth_data="XOAUTH2")
        return AuthResult(success=False, handled=False)

    # Offered so a client that must not use it can be seen refusing it; never accepts.
    async def auth_CRAM__MD5(self, server, args):
        return AuthResult(success=False, handled=False)


def authenticator(server, session, envelope, mechanism, auth_data):
    login = auth_data.login
    if login == b"refuse550":
        return AuthResult(success=False, handled=False, message="550 5.7.1 Not allowed to send")
    if login == b"busy451":
        return AuthResult(success=False, handled=False, message="451 4.7.0 Temporary authentication failure")
    ok = auth_data.password == PASSWORD
    if ok:
        session.velmio_login = login.decode("utf-8", "replace")
    return AuthResult(success=ok, handled=False, auth_data=mechanism if ok else None)


async def main():
    cert, key, outdir = sys.argv[1:4]
    doveadm_conf = sys.argv[4] if len(sys.argv) > 4 else None
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(cert, key)
    handler = Handler(outdir)
    loop = asyncio.get_running_loop()

    def factory(**kw):
        base = dict(hostname="test.smtp.invalid", authenticator=authenticator, auth_require_tls=False)
        base.update(kw)
        return lambda: SMTP(handler, **base)

    setups = {
        "plain": (factory(), None),
        "starttls": (factory(tls_context=ctx, require_starttls=True, auth_require_tls=True), None),
        "tls": (factory(), ctx),
        "login": (factory(auth_exclude_mechanism=["PLAIN"]), None),
        "cram": (factory(auth_exclude_mechanism=["PLAIN", "LOGIN", "XOAUTH2"]), None),
        "utf8": (factory(enable_SMTPUTF8=True), None),
        "filing": (lambda: SMTP(Handler(outdir, doveadm_conf), hostname="test.smtp.invalid",
                                authenticator=authenticator, auth_require_tls=False), None),
    }
    ports = {}
    servers = []
    for name, (make, tls) in setups.items():
        srv = await loop.create_server(make, host="127.0.0.1", port=0, ssl=tls)
        servers.append(srv)
        ports[name] = srv.sockets[0].getsockname()[1]
    print(json.dumps(ports), flush=True)

    done = loop.create_future()
    loop.add_reader(sys.stdin.fileno(), lambda: done.done() or (os.read(sys.stdin.fileno(), 4096) or done.set_result(None)))
    await done


asyncio.run(main())
