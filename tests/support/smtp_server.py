#!/usr/bin/python3
"""A throwaway SMTP submission server for tests, on Debian's aiosmtpd.

Run by tests/support/smtp_server.cpp with /usr/bin/python3 (the python3 first
on PATH may be another build that does not see Debian's modules). Arguments:
the path of a JSON configuration file:

  {"host": "127.0.0.1", "cert": PEM, "key": PEM, "record": DIR,
   "users": {"alice": "secret"}, "tokens": {"alice": "token"},
   "mechanisms": ["PLAIN", "LOGIN", "XOAUTH2", "OAUTHBEARER"]}

Two listeners on free ports: one plain that offers STARTTLS and requires it
before AUTH and MAIL, one with implicit TLS. Once both listen it prints
"READY <starttls port> <implicit TLS port>" and serves until its standard
input closes (so it never outlives the test process).

What it received goes to the record folder, each file written whole before
the reply that confirms it:
  auth.jsonl        one line per AUTH: mechanism, user, success, whether
                    the response came on the AUTH line, and for a refused
                    XOAUTH2/OAUTHBEARER the base64 of the client's answer to
                    the error challenge
  message-N.json    envelope of the N-th accepted message (from 1): mail_from,
                    mail_options, rcpt_tos, rcpt_options, tls, user
  message-N.eml     its bytes as received, dot-stuffing undone

Addresses that make a step fail on purpose: a sender starting "refuse-mail@"
(550), a recipient starting "refuse-rcpt@" (550), "refuse-data@" (554 after
the data) and "stall-data@" (no reply after the data, ever). A recipient
starting "slow-data@" makes the final reply come "slow_data_seconds" (from
the configuration, 1 s when absent) after the data.
"""

import asyncio
import base64
import json
import os
import ssl
import sys
import threading

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def write_whole(path, data):
    temporary = path + ".part"
    with open(temporary, "wb") as f:
        f.write(data)
    os.replace(temporary, path)


class Recorder:
    def __init__(self, folder):
        self.folder = folder
        self.messages = 0

    def auth(self, **attempt):
        with open(os.path.join(self.folder, "auth.jsonl"), "a", encoding="utf-8") as f:
            f.write(json.dumps(attempt) + "\n")

    def message(self, envelope, tls, user):
        self.messages += 1
        base = os.path.join(self.folder, "message-%d" % self.messages)
        write_whole(base + ".eml", envelope.original_content)
        meta = {
            "mail_from": envelope.mail_from,
            "mail_options": envelope.mail_options,
            "rcpt_tos": envelope.rcpt_tos,
            "rcpt_options": envelope.rcpt_options,
            "tls": tls,
            "user": user,
        }
        write_whole(base + ".json", json.dumps(meta).encode())


class RigSMTP(SMTP):
    async def smtp_MAIL(self, arg):
        # A relay (dovecot-submissiond) passes RFC 4954's AUTH= parameter on;
        # aiosmtpd refuses every parameter it does not know.
        if arg:
            arg = " ".join(word for word in arg.split(" ") if not word.upper().startswith("AUTH="))
        await super().smtp_MAIL(arg)


def bearer_error(status):
    return json.dumps({"status": status, "schemes": "bearer", "scope": "mail"}).encode()


class Handler:
    """One per listener; aiosmtpd makes one SMTP protocol per connection."""

    def __init__(self, config, recorder, implicit_tls):
        self.slow_data_seconds = config.get("slow_data_seconds", 1.0)
        self.users = config["users"]
        self.tokens = config["tokens"]
        self.recorder = recorder
        self.implicit_tls = implicit_tls

    # --- sign-in -----------------------------------------------------------

    def authenticator(self, server, session, envelope, mechanism, data):
        assert isinstance(data, LoginPassword)
        user = data.login.decode("utf-8", "replace")
        ok = self.users.get(user) == data.password.decode("utf-8", "replace")
        self.recorder.auth(mechanism=mechanism, user=user, success=ok, initial=None)
        return AuthResult(success=ok, auth_data=user if ok else None, handled=False)

    async def _response(self, server, args):
        """The client's first response: on the AUTH line or after a 334."""
        if len(args) == 2:
            try:
                return base64.b64decode(args[1], validate=True), True
            except ValueError:
                await server.push("501 5.5.2 Can't decode base64")
                return None, True
        blob = await server.challenge_auth("")
        return (None if not isinstance(blob, bytes) else blob), False

    async def _refuse_bearer(self, server, mechanism, user, initial, status):
        answer = await server.challenge_auth(bearer_error(status))
        answered = base64.b64encode(answer).decode() if isinstance(answer, bytes) else None
        self.recorder.auth(mechanism=mechanism, user=user, success=False, initial=initial, error_answer=answered)
        if answered is None:  # "*" or bad base64: aiosmtpd already answered
            return AuthResult(success=False, handled=True)
        return AuthResult(success=False, handled=False, message="535 5.7.8 Authentication credentials invalid")

    def _accept(self, mechanism, user, initial):
        self.recorder.auth(mechanism=mechanism, user=user, success=True, initial=initial)
        return AuthResult(success=True, auth_data=user)

    async def auth_XOAUTH2(self, server, args):
        blob, initial = await self._response(server, args)
        if blob is None:
            return AuthResult(success=False, handled=True)
        fields = blob.split(b"\x01")
        user = token = None
        if len(fields) == 4 and fields[2:] == [b"", b""] and fields[0].startswith(b"user="):
            user = fields[0][5:].decode("utf-8", "replace")
            if fields[1].startswith(b"auth=Bearer "):
                token = fields[1][12:].decode("utf-8", "replace")
        if user is not None and token is not None and self.tokens.get(user) == token:
            return self._accept("XOAUTH2", user, initial)
        return await self._refuse_bearer(server, "XOAUTH2", user, initial, "401")

    async def auth_OAUTHBEARER(self, server, args):
        # RFC 7628 section 3.1: gs2-header 0x01 *(kvpair 0x01) 0x01
        blob, initial = await self._response(server, args)
        if blob is None:
            return AuthResult(success=False, handled=True)
        user = token = None
        header, _, rest = blob.partition(b"\x01")
        if header.startswith(b"n,a=") and header.endswith(b",") and rest.endswith(b"\x01\x01"):
            user = header[4:-1].decode("utf-8", "replace").replace("=2C", ",").replace("=3D", "=")
            for pair in rest[:-2].split(b"\x01"):
                if pair.startswith(b"auth=Bearer "):
                    token = pair[12:].decode("utf-8", "replace")
        if user is not None and token is not None and self.tokens.get(user) == token:
            return self._accept("OAUTHBEARER", user, initial)
        return await self._refuse_bearer(server, "OAUTHBEARER", user, initial, "invalid_token")

    # --- envelope and data -------------------------------------------------

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if address.startswith("refuse-mail@"):
            return "550 5.7.1 Sender address rejected"
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 2.1.0 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.startswith("refuse-rcpt@"):
            return "550 5.1.1 Recipient address rejected"
        envelope.rcpt_tos.append(address)
        envelope.rcpt_options.extend(rcpt_options)
        return "250 2.1.5 OK"

    async def handle_DATA(self, server, session, envelope):
        if any(r.startswith("stall-data@") for r in envelope.rcpt_tos):
            await asyncio.Event().wait()
        if any(r.startswith("slow-data@") for r in envelope.rcpt_tos):
            await asyncio.sleep(self.slow_data_seconds)
        if any(r.startswith("refuse-data@") for r in envelope.rcpt_tos):
            return "554 5.6.0 Message content rejected"
        tls = self.implicit_tls or session.ssl is not None
        self.recorder.message(envelope, tls, session.auth_data)
        return "250 2.0.0 Accepted"


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        config = json.load(f)
    recorder = Recorder(config["record"])
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(config["cert"], config["key"])
    builtin = {"PLAIN", "LOGIN", "XOAUTH2", "OAUTHBEARER"}
    excluded = sorted(builtin - set(config["mechanisms"]))

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)

    def factory(implicit_tls):
        handler = Handler(config, recorder, implicit_tls)
        common = dict(hostname="rig.test", enable_SMTPUTF8=True, authenticator=handler.authenticator,
                      auth_exclude_mechanism=excluded, loop=loop)
        if implicit_tls:
            # aiosmtpd cannot tell that an implicit-TLS socket is encrypted.
            return lambda: RigSMTP(handler, auth_require_tls=False, **common)
        return lambda: RigSMTP(handler, tls_context=context, require_starttls=True, **common)

    host = config["host"]
    plain = loop.run_until_complete(loop.create_server(factory(False), host, 0))
    implicit = loop.run_until_complete(loop.create_server(factory(True), host, 0, ssl=context))
    print("READY %d %d" % (plain.sockets[0].getsockname()[1], implicit.sockets[0].getsockname()[1]), flush=True)

    def wait_for_parent():
        sys.stdin.buffer.read()
        loop.call_soon_threadsafe(loop.stop)

    threading.Thread(target=wait_for_parent, daemon=True).start()
    loop.run_forever()


if __name__ == "__main__":
    main()
