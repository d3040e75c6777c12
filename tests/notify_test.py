#!/usr/bin/env python3
"""The alert commands of deploy/notify/ against services of the test's own.

    notify_test.py NOTIFY_DIR WORK_DIR [RECORDER STANDIN]

Each command runs as the recorder runs it (the facts in its environment, a
settings file readable by its user alone) against a small web server on
127.0.0.1 that keeps every request whole and answers as the case says; the
mail command runs against a stand-in for /usr/sbin/sendmail, put in that
path's place in a private mount namespace. With RECORDER and STANDIN, the
real vantrel-record runs the webhook command for an outage. Prints one
"ok   NAME", "FAIL NAME" (with details) or "skip NAME" line per check;
exits 1 when one failed.
"""
import email
import email.header
import email.policy
import http.server
import json
import os
import shutil
import socket
import subprocess
import sys
import threading
import time
import urllib.parse

NOTIFY, WORK = sys.argv[1], sys.argv[2]
RECORDER, STANDIN = (sys.argv[3], sys.argv[4]) if len(sys.argv) > 4 else (None, None)

# A server's name built to break what it is pasted into: quotes and a
# backslash (JSON), controls (lines of a message, headers), Slack's and
# Discord's calls to everyone, markup, characters outside ASCII and the
# BMP, and 300 characters in all.
HOSTILE_START = ('Q"uote\\ back\nnew\r\tline <!channel> @everyone @here &amp; <b>x</b> '
                 '\u00e9\U0001F600\u2028 ')
HOSTILE = HOSTILE_START + "n" * (300 - len(HOSTILE_START))
# The name as the commands give it: controls left out.
SHOWN = HOSTILE.replace("\n", "").replace("\r", "").replace("\t", "")
SERVER = "127.0.0.1:2302"
SINCE = "2027-01-04T10:02:00Z"
DOWN = {"VANTREL_EVENT": "down", "VANTREL_SERVER": SERVER, "VANTREL_NAME": HOSTILE,
        "VANTREL_MAP": "bloodgulch", "VANTREL_PLAYERS": "6", "VANTREL_REASON": "time-out",
        "VANTREL_SINCE": SINCE}
UP = {**DOWN, "VANTREL_EVENT": "up", "VANTREL_REASON": ""}
DOWN_SENTENCE = f"{SHOWN} ({SERVER}) is down since {SINCE}: time-out"
UP_SENTENCE = f"{SHOWN} ({SERVER}) is up again, 6 playing bloodgulch, after being down since {SINCE}"

passed = failed = skipped = 0


def report(name, problems):
    global passed, failed
    if problems:
        failed += 1
        print(f"FAIL {name}")
        for problem in problems[:12]:
            print(f"       {problem}")
    else:
        passed += 1
        print(f"ok   {name}")


def skip(name, reason):
    global skipped
    skipped += 1
    print(f"skip {name} ({reason})")


def expect(problems, what, expected, actual):
    if expected != actual:
        problems.append(f"{what}: expected {expected!r}")
        problems.append(f"{' ' * len(what)}  actual   {actual!r}")


# ---- the services' stand-in --------------------------------------------

class Service:
    """A web server on 127.0.0.1 that keeps each request (method, path,
    headers, body, and whether a secret was on any command line of the
    machine while it was asked) and answers with status and body; with
    hang, it answers nothing until it is stopped."""

    def __init__(self, status=200, body=b"", content_type="text/plain", hang=False, secret=None):
        self.status, self.body, self.content_type = status, body, content_type
        self.hang, self.secret = hang, secret
        self.requests = []
        self.stopping = threading.Event()
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *arguments):
                pass

            def handle_any(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length)
                service.requests.append({
                    "method": self.command, "path": self.path, "headers": self.headers,
                    "body": body, "secret_shown": service.secret_on_command_lines()})
                if service.hang:
                    service.stopping.wait(20)
                    return
                self.send_response(service.status)
                self.send_header("Content-Type", service.content_type)
                self.send_header("Content-Length", str(len(service.body)))
                self.end_headers()
                self.wfile.write(service.body)

            do_POST = do_PUT = do_GET = handle_any

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.url = f"http://127.0.0.1:{self.port}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def secret_on_command_lines(self):
        if not self.secret:
            return []
        shown = []
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open(f"/proc/{entry}/cmdline", "rb") as file:
                        line = file.read()
                except OSError:
                    continue
                if self.secret.encode() in line:
                    shown.append(line.replace(b"\0", b" ").decode(errors="replace"))
        return shown

    def stop(self):
        self.stopping.set()
        self.server.shutdown()
        self.server.server_close()


def closed_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


# ---- running a command ---------------------------------------------------

def settings_file(name, text, mode=0o600):
    path = os.path.join(WORK, name)
    with open(path, "w") as file:
        file.write(text)
    os.chmod(path, mode)
    return path


def run(command, arguments, facts, wrapper=(), limit=30):
    """Runs the command with a clean environment and the facts; returns
    (exit status, standard output, standard error, seconds taken)."""
    environment = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", **facts}
    started = time.monotonic()
    ended = subprocess.run([*wrapper, os.path.join(NOTIFY, command), *arguments],
                           env=environment, capture_output=True, timeout=limit, check=False)
    return (ended.returncode, ended.stdout.decode(errors="replace"),
            ended.stderr.decode(errors="replace"), time.monotonic() - started)


def one_line_failure(problems, outcome, status=None):
    """The outcome is a failure with one line on standard error."""
    code, out, err, _ = outcome
    if status is None and code == 0 or status is not None and code != status:
        problems.append(f"exit status {code}, expected {'non-zero' if status is None else status}")
    if out:
        problems.append(f"standard output: {out!r}")
    if err.count("\n") != 1 or not err.endswith("\n"):
        problems.append(f"standard error is not one line: {err!r}")
    return err


# ---- what each service is sent -------------------------------------------

def json_body(problems, request, content_type="application/json"):
    expect(problems, "content type", content_type, request["headers"].get("Content-Type"))
    try:
        return json.loads(request["body"].decode("utf-8"))
    except ValueError as error:
        problems.append(f"the body is not JSON in UTF-8 ({error}): {request['body'][:200]!r}")
        return {}


def utf16_length(text):
    return len(text.encode("utf-16-le")) // 2


def check_discord_embed(problems, request, facts):
    body = json_body(problems, request)
    expect(problems, "method", "POST", request["method"])
    expect(problems, "path", "/api/webhooks/1/SECRET-discord", request["path"])
    expect(problems, "allowed_mentions", {"parse": []}, body.get("allowed_mentions"))
    embeds = body.get("embeds") or [{}]
    expect(problems, "one embed", 1, len(embeds))
    embed = embeds[0]
    title = embed.get("title", "")
    name, ending = title[:title.find("\u2026")], f"\u2026 ({SERVER}) is down"
    if utf16_length(title) > 256 or not title.endswith(ending) or not SHOWN.startswith(name):
        problems.append(f"title is not the name cut to fit 256 with an ellipsis: {title!r}")
    expect(problems, "description", DOWN_SENTENCE, embed.get("description"))
    fields = {field.get("name"): field.get("value") for field in embed.get("fields", [])}
    expect(problems, "fields", {"Server": SERVER, "Map": "bloodgulch", "Players": "6",
                                "Reason": "time-out", "Down since": SINCE}, fields)
    total = (utf16_length(title) + utf16_length(embed.get("description", ""))
             + sum(utf16_length(k) + utf16_length(v) for k, v in fields.items())
             + utf16_length(embed.get("footer", {}).get("text", "")))
    if total > 6000 or any(utf16_length(v) > 1024 for v in fields.values()):
        problems.append(f"over Discord's limits: {total} characters in the embed")
    if "content" in body:
        problems.append("content beside the embed")


def check_discord_text(problems, request, facts):
    body = json_body(problems, request)
    expect(problems, "body", {"content": UP_SENTENCE, "allowed_mentions": {"parse": []}}, body)


def check_slack(problems, request, facts):
    body = json_body(problems, request)
    expect(problems, "method and path", ("POST", "/services/T1/B1/SECRET-slack"),
           (request["method"], request["path"]))
    expect(problems, "members", ["text"], list(body))
    text = body.get("text", "")
    if "<" in text or ">" in text or "@e" in text or "@h" in text:
        problems.append(f"the text holds markup or a call: {text[:120]!r}")
    shown = (text.replace("\u200b", "").replace("&lt;", "<").replace("&gt;", ">")
             .replace("&amp;", "&"))
    expect(problems, "the text as Slack shows it", DOWN_SENTENCE, shown)


def check_telegram(problems, request, facts):
    body = json_body(problems, request)
    expect(problems, "method and path", ("POST", "/botSECRET:telegram/sendMessage"),
           (request["method"], request["path"]))
    expect(problems, "chat_id", "-100123", body.get("chat_id"))
    text = body.get("text", "")
    if "@e" in text:
        problems.append("@everyone is a mention")
    expect(problems, "text", DOWN_SENTENCE, text.replace("\u200b", ""))


def check_matrix(problems, request, facts):
    body = json_body(problems, request)
    expect(problems, "method", "PUT", request["method"])
    expect(problems, "path", "/_matrix/client/v3/rooms/%21room%3Aexample.org/send/m.room.message/"
           "vantrel-41-2", request["path"])
    expect(problems, "Authorization", "Bearer SECRET-matrix", request["headers"].get("Authorization"))
    expect(problems, "body", {"msgtype": "m.text", "m.mentions": {}, "body":
                              f"{SHOWN} ({SERVER}) is still down since {SINCE}: time-out "
                              "(reminder 2)"}, body)


def check_ntfy(problems, request, facts):
    headers = request["headers"]
    expect(problems, "method and path", ("POST", "/vantrel-SECRET-ntfy"),
           (request["method"], request["path"]))
    expect(problems, "content type", "text/plain; charset=utf-8", headers.get("Content-Type"))
    expect(problems, "body", DOWN_SENTENCE, request["body"].decode("utf-8", "replace"))
    title = str(email.header.make_header(email.header.decode_header(headers.get("Title", ""))))
    expect(problems, "title", f"{SHOWN} ({SERVER}) is down", title)
    expect(problems, "priority and tags", ("high", "rotating_light"),
           (headers.get("Priority"), headers.get("Tags")))
    expect(problems, "Authorization", "Bearer tk_SECRET", headers.get("Authorization"))


def check_webhook(problems, request, facts):
    body = json_body(problems, request)
    expect(problems, "method and path", ("POST", "/hooks/SECRET-webhook"),
           (request["method"], request["path"]))
    if b"\n" in request["body"]:
        problems.append("the body is not compact: it has line ends")
    expect(problems, "Authorization", "Bearer SECRET-header", request["headers"].get("Authorization"))
    expect(problems, "body", {"text": UP_SENTENCE, "event": "up", "server": SERVER, "name": SHOWN,
                              "map": "bloodgulch", "players": 6, "reason": "", "since": SINCE,
                              "event_id": "41"}, body)


# name: (command, settings, path of the service's address, facts, check)
SERVICES = {
    "discord": ("discord", "url={url}/api/webhooks/1/SECRET-discord\n", DOWN, check_discord_embed),
    "discord, style=text": ("discord", "# the channel's hook\nurl = \"{url}/api/webhooks/1/"
                            "SECRET-discord\"\nstyle=text\n", UP, check_discord_text),
    "slack": ("slack", "url={url}/services/T1/B1/SECRET-slack\n", DOWN, check_slack),
    "telegram": ("telegram", "token=SECRET:telegram\nchat_id=-100123\napi={url}\n", DOWN,
                 check_telegram),
    "matrix": ("matrix", "homeserver={url}/\nroom=!room:example.org\naccess_token=SECRET-matrix\n",
               {**DOWN, "VANTREL_EVENT_ID": "41", "VANTREL_REPEAT": "2"}, check_matrix),
    "ntfy": ("ntfy", "url={url}/vantrel-SECRET-ntfy\ntoken=tk_SECRET\n", DOWN, check_ntfy),
    "webhook": ("webhook", "url={url}/hooks/SECRET-webhook\nauthorization=Bearer SECRET-header\n",
                {**UP, "VANTREL_EVENT_ID": "41"}, check_webhook),
}
# What each service answers when it takes a message.
TAKEN = {"telegram": (b'{"ok":true,"result":{"message_id":1}}', "application/json"),
         "matrix": (b'{"event_id":"$e"}', "application/json")}


def test_each_service_is_sent_what_its_api_takes():
    for name, (command, settings, facts, check) in SERVICES.items():
        body, kind = TAKEN.get(command, (b"ok", "text/plain"))
        service = Service(body=body, content_type=kind, secret="SECRET")
        try:
            path = settings_file(command, settings.format(url=service.url))
            outcome = run(command, [path], facts)
        finally:
            service.stop()
        problems = []
        code, out, err, _ = outcome
        if code != 0 or out or err:
            problems.append(f"exit status {code}, output {out!r}, errors {err!r}")
        if len(service.requests) != 1:
            problems.append(f"{len(service.requests)} requests")
        else:
            check(problems, service.requests[0], facts)
            if service.requests[0]["secret_shown"]:
                problems.append(f"the secret on a command line: {service.requests[0]['secret_shown']}")
        report(f"{name}: what the service takes, a hostile name escaped, no secret on a "
               "command line", problems)


def test_matrix_sends_a_second_try_as_the_same_transaction():
    service = Service(body=b'{"event_id":"$e"}', content_type="application/json")
    try:
        path = settings_file("matrix", SERVICES["matrix"][1].format(url=service.url))
        facts = {**DOWN, "VANTREL_EVENT_ID": "7"}
        run("matrix", [path], facts)
        run("matrix", [path], facts)
        run("matrix", [path], {**facts, "VANTREL_EVENT_ID": "8"})
    finally:
        service.stop()
    paths = [request["path"].rsplit("/", 1)[-1] for request in service.requests]
    problems = []
    expect(problems, "transaction IDs", ["vantrel-7-0", "vantrel-7-0", "vantrel-8-0"], paths)
    report("matrix: a second try of an event is the same transaction, another event another", problems)


# A refusal: the status and what the service said, in one line.
REFUSALS = [
    (400, b'{"message": "Invalid Webhook Token", "code": 50027}', "Invalid Webhook Token"),
    (503, b"upstream\nconnect error", "upstream connect error"),
]


def test_a_refusal_is_one_line_saying_what_the_service_answered():
    for name, (command, settings, facts, _) in SERVICES.items():
        if name != command:
            continue
        problems = []
        for status, said, shown in REFUSALS:
            service = Service(status=status, body=said)
            try:
                path = settings_file(command, settings.format(url=service.url))
                err = one_line_failure(problems, run(command, [path], facts), 1)
            finally:
                service.stop()
            if str(status) not in err or shown not in err or "SECRET" in err:
                problems.append(f"for {status}: {err!r}")
        report(f"{name}: a refusal (400, 503) exits 1 with one line saying what was answered",
               problems)


def test_an_unreachable_service_is_one_line_at_once():
    port = closed_port()
    for name, (command, settings, facts, _) in SERVICES.items():
        if name != command:
            continue
        problems = []
        path = settings_file(command, settings.format(url=f"http://127.0.0.1:{port}"))
        outcome = run(command, [path], facts)
        err = one_line_failure(problems, outcome, 1)
        if "cannot be reached" not in err or "SECRET" in err:
            problems.append(f"standard error: {err!r}")
        if outcome[3] > 5:
            problems.append(f"took {outcome[3]:.1f} s")
        report(f"{name}: a closed port exits 1 with one line, at once", problems)


def test_a_silent_service_is_given_up_within_the_recorders_limit():
    service = Service(hang=True)
    try:
        path = settings_file("webhook", f"url={service.url}/hooks/x\n")
        outcome = run("webhook", [path], UP)
    finally:
        service.stop()
    problems = []
    err = one_line_failure(problems, outcome, 1)
    if f"no answer from 127.0.0.1:{service.port}" not in err:
        problems.append(f"standard error: {err!r}")
    # The recorder stops a command after 10 seconds.
    if outcome[3] >= 10:
        problems.append(f"took {outcome[3]:.1f} s")
    report("a service that takes the request and never answers: exit 1, one line, within 10 s",
           problems)


# Settings that cannot be used: (case, text or None for no file, mode,
# what the line must say).
BAD_SETTINGS = [
    ("a missing settings file", None, 0o600, "cannot be read: No such file or directory"),
    ("a file every user may read", "url=http://127.0.0.1:9/SECRET\n", 0o644, "chmod o-rwx"),
    ("a setting missing", "style=text\n", 0o600, "does not set url"),
    ("a setting unknown", "url=http://127.0.0.1:9/\nusername=x\n", 0o600, "no setting 'username'"),
    ("a line that is no setting", "http://127.0.0.1:9/SECRET\n", 0o600, "line 1: not a setting"),
    ("an address that is not http", "url=ftp://127.0.0.1/SECRET\n", 0o600,
     "url in {path} is not an http or https address"),
]


def test_settings_that_cannot_be_used_are_one_line_each():
    for case, text, mode, said in BAD_SETTINGS:
        path = os.path.join(WORK, "missing") if text is None else settings_file("bad", text, mode)
        problems = []
        err = one_line_failure(problems, run("discord", [path], DOWN), 2)
        if said.format(path=path) not in err or "SECRET" in err:
            problems.append(f"standard error: {err!r}")
        report(f"settings: {case} exits 2 with one line saying so", problems)


def test_a_command_not_run_by_the_recorder_says_so():
    problems = []
    path = settings_file("webhook", "url=http://127.0.0.1:9/\n")
    err = one_line_failure(problems, run("webhook", [path], {}), 2)
    if "VANTREL_EVENT is not set" not in err:
        problems.append(f"standard error: {err!r}")
    err = one_line_failure(problems, run("webhook", [], DOWN), 2)
    if "usage: webhook SETTINGS_FILE" not in err:
        problems.append(f"standard error: {err!r}")
    report("without the recorder's facts, or without its settings file: exit 2, one line", problems)


# ---- mail ----------------------------------------------------------------

# Stands in for the mail transport agent's /usr/sbin/sendmail: keeps its
# arguments and the message, then acts as SENDMAIL_ACTS says.
FAKE_SENDMAIL = """#!/bin/sh
printf '%s\\n' "$@" >"$MAIL_DIR/arguments"
cat >"$MAIL_DIR/message"
case "$SENDMAIL_ACTS" in
    refuse) echo "exim: recipient rejected" >&2; exit 75 ;;
    hang) exec sleep 30 ;;
esac
"""


def sendmail_namespace():
    """The wrapper that runs a command with a folder holding the stand-in
    mounted over /usr/sbin, in a private mount namespace; None when this
    machine cannot make one."""
    sbin = os.path.join(WORK, "sbin")
    os.makedirs(sbin, exist_ok=True)
    with open(os.path.join(sbin, "sendmail"), "w") as file:
        file.write(FAKE_SENDMAIL)
    os.chmod(os.path.join(sbin, "sendmail"), 0o755)
    user = [] if os.geteuid() == 0 else ["-r"]
    wrapper = ["unshare", *user, "-m", "sh", "-c", f'mount --bind "{sbin}" /usr/sbin && exec "$@"', "-"]
    probe = subprocess.run([*wrapper, "test", "-x", "/usr/sbin/sendmail"], capture_output=True,
                           check=False)
    return wrapper if probe.returncode == 0 and shutil.which("unshare") else None


def test_mail():
    wrapper = sendmail_namespace()
    if wrapper is None:
        skip("email: a message through sendmail", "no private mount namespace here")
        return
    facts = {**DOWN, "MAIL_DIR": WORK}
    problems = []
    code, out, err, _ = run("email", ["admins@example.org", "second@example.net"], facts, wrapper)
    if code != 0 or out or err:
        problems.append(f"exit status {code}, output {out!r}, errors {err!r}")
    with open(os.path.join(WORK, "arguments")) as file:
        expect(problems, "sendmail's arguments", ["-oi", "-t"], file.read().split("\n")[:-1])
    with open(os.path.join(WORK, "message"), "rb") as file:
        raw = file.read()
    mail = email.message_from_bytes(raw, policy=email.policy.default)
    expect(problems, "To", "admins@example.org, second@example.net", str(mail["To"]))
    expect(problems, "Subject", f"[vantrel] {SHOWN} ({SERVER}) is down".replace("\u2028", " "),
           str(mail["Subject"]))
    expect(problems, "headers", sorted(["To", "Subject", "Date", "Message-ID", "Content-Type",
                                        "Content-Transfer-Encoding", "MIME-Version"]),
           sorted(mail.keys()))
    if not raw.isascii():
        problems.append("the message is not 7-bit: its encodings are not said")
    expect(problems, "type", "text/plain; charset=utf-8", mail["Content-Type"].lower().replace('"', ""))
    text = mail.get_content()
    expect(problems, "first line", DOWN_SENTENCE, text.split("\n")[0])
    if "Reason:  time-out" not in text:
        problems.append(f"no reason in the text: {text!r}")
    report("email: one message through sendmail -oi -t, the hostile name only in an encoded "
           "subject and the text", problems)

    problems = []
    err = one_line_failure(problems, run("email", ["admins@example.org"],
                                         {**facts, "SENDMAIL_ACTS": "refuse"}, wrapper), 1)
    if "status 75: exim: recipient rejected" not in err:
        problems.append(f"standard error: {err!r}")
    outcome = run("email", ["admins@example.org"], {**facts, "SENDMAIL_ACTS": "hang"}, wrapper)
    err = one_line_failure(problems, outcome, 1)
    if "/usr/sbin/sendmail did not end within" not in err or outcome[3] >= 10:
        problems.append(f"after {outcome[3]:.1f} s: {err!r}")
    err = one_line_failure(problems, run("email", ["-oi@x", "a@b"], facts, wrapper), 2)
    if "'-oi@x' is not a mail address" not in err:
        problems.append(f"standard error: {err!r}")
    report("email: sendmail refusing, sendmail hanging, an address that is an option: one line each",
           problems)


# ---- with the recorder ---------------------------------------------------

def test_the_recorder_sends_an_outage_again_after_a_refusal():
    if not RECORDER:
        skip("recorder: an outage through the webhook command", "no recorder given")
        return
    state = os.path.join(WORK, "state")
    os.makedirs(state, exist_ok=True)
    scenario = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "standin", "scenarios",
                            "team-game.txt")
    standins = []

    def start_standin(port):
        standin = subprocess.Popen([STANDIN, "--port", port, "--lifetime", "120", "--scenario",
                                    scenario], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   text=True)
        standins.append(standin)
        return standin.stdout.readline().split()[-1]

    def stop_standin():
        standins[-1].terminate()
        standins[-1].wait(10)

    start = 1798761600  # 2027-01-01 00:00 UTC

    def record(minute, url):
        path = settings_file("recorder-webhook", f"url={url}/hooks/site\n")
        environment = {"PATH": "/usr/bin:/bin", "VANTREL_SERVERS": f"127.0.0.1:{port}",
                       "VANTREL_STATE_DIR": state, "VANTREL_NOW": str(start + minute * 60),
                       "VANTREL_NOTIFY": f"{NOTIFY}/webhook {path}"}
        return subprocess.run([RECORDER], env=environment, capture_output=True, text=True,
                              timeout=60, check=False)

    problems = []
    refusing = Service(status=500, body=b"database is locked")
    taking = Service(body=b"ok")
    try:
        port = start_standin("0")
        record(0, refusing.url)
        stop_standin()
        runs = [record(minute, refusing.url) for minute in (1, 2, 3)]
        record(4, taking.url)
        start_standin(port)
        record(5, taking.url)
    finally:
        refusing.stop()
        taking.stop()
        for standin in standins:
            if standin.poll() is None:
                standin.kill()
                standin.wait()
    if len(refusing.requests) != 1:
        problems.append(f"{len(refusing.requests)} posts to the refusing service")
    if "500 Internal Server Error: database is locked" not in runs[-1].stderr:
        problems.append(f"the recorder's log: {runs[-1].stderr!r}")
    since = "2027-01-01T00:01:00Z"
    expect(problems, "the texts posted", [
        f"Vantrel Test Server (127.0.0.1:{port}) is down since {since}: refused",
        f"Vantrel Test Server (127.0.0.1:{port}) is up again, 6 playing bloodgulch, after being "
        f"down since {since}"], [json.loads(request["body"]).get("text") for request in taking.requests])
    report("recorder: an outage posted by the webhook command, refused once and sent on the next "
           "run, then its end", problems)


def main():
    os.makedirs(WORK, exist_ok=True)
    for name, test in list(globals().items()):
        if name.startswith("test_"):
            try:
                test()
            except Exception as error:  # a step that broke fails its test, not the others
                report(name, [f"{type(error).__name__}: {error}"])
    print(f"notify: {passed} passed, {failed} failed, {skipped} skipped")
    sys.exit(1 if failed else 0)


main()
