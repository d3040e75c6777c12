# vantrel_notify.py -- what the alert commands of vantrel-record share.
#
# vantrel-record runs its alert command (VANTREL_NOTIFY) once per event,
# with the facts in its environment: VANTREL_EVENT (down or up),
# VANTREL_SERVER, VANTREL_NAME, VANTREL_MAP, VANTREL_PLAYERS,
# VANTREL_REASON, VANTREL_SINCE, and where the recorder gives them
# VANTREL_EVENT_ID (the same for every try of one event) and VANTREL_REPEAT
# (the number of a reminder). A command that exits 0 has delivered the
# alert; any other exit has the recorder try again on its next run, with
# what the command printed on standard error in its log.
#
# Each command here reads the secret part of its service (a webhook
# address, a token) from a settings file that only the recorder's user can
# read, never from its command line or its environment, and never prints
# it. Everything it sends is built here from the facts: a game server's
# name is a stranger's text, so it goes only through a JSON encoder, an
# RFC 2047 encoder or the mail library, never into a header or a shell
# line as it stands. One delivery gets TIME_LIMIT seconds in all (name
# lookup, connection, answer), well within the recorder's 10.
import json
import os
import stat
import sys
import threading
import time
import types
import urllib.error
import urllib.parse
import urllib.request

TIME_LIMIT = 8.0
USER_AGENT = "vantrel-record alert command"
# A settings file is a few lines; more is not one.
SETTINGS_BYTES = 65536
# What is kept of a refusal's body for the one line that reports it.
ANSWER_SHOWN = 300

COMMAND = os.path.basename(sys.argv[0])

# C0 and C1 controls and DEL: left out of every fact, as the recorder does.
CONTROLS = dict.fromkeys([*range(0x20), 0x7F, *range(0x80, 0xA0)])
# In what a service or a program answered, they part words.
CONTROLS_AS_SPACES = dict.fromkeys(CONTROLS, " ")


class Failure(Exception):
    """One line for standard error, and the exit status (1: try again
    later; 2: the command or its settings are wrong)."""

    def __init__(self, line, status=1):
        super().__init__(line)
        self.line = line
        self.status = status


def fact(name):
    raw = os.environb.get(b"VANTREL_" + name.encode(), b"")
    return raw.decode("utf-8", "replace").translate(CONTROLS)


def read_facts():
    facts = types.SimpleNamespace(
        event=fact("EVENT"), server=fact("SERVER"), name=fact("NAME"), map=fact("MAP"),
        players=fact("PLAYERS"), reason=fact("REASON"), since=fact("SINCE"),
        event_id=fact("EVENT_ID"), repeat=None)
    if facts.event not in ("down", "up"):
        shown = f"'{facts.event}'" if facts.event else "not set"
        raise Failure(f"VANTREL_EVENT is {shown}, not down or up: "
                      "vantrel-record runs this command (VANTREL_NOTIFY) for each alert", 2)
    repeat = fact("REPEAT")
    if repeat.isascii() and repeat.isdigit() and int(repeat) > 0:
        facts.repeat = int(repeat)
    return facts


def label(facts):
    return f"{facts.name} ({facts.server})" if facts.name else facts.server


def headline(facts):
    """The alert in a few words: a title, a subject line."""
    if facts.event == "up":
        return f"{label(facts)} is up again"
    return f"{label(facts)} is {'still ' if facts.repeat else ''}down"


def summary(facts):
    """The alert in one sentence."""
    if facts.event == "up":
        return (f"{label(facts)} is up again, {facts.players} playing {facts.map}, "
                f"after being down since {facts.since}")
    if facts.repeat:
        return (f"{label(facts)} is still down since {facts.since}: {facts.reason} "
                f"(reminder {facts.repeat})")
    return f"{label(facts)} is down since {facts.since}: {facts.reason}"


def quiet_mentions(text):
    """Text in which no @name, @everyone or @channel calls anyone: a zero
    width space follows each @."""
    return text.replace("@", "@\u200b")


def clip(text, limit):
    """At most limit UTF-16 code units (as services written in JavaScript
    count), the end cut off with an ellipsis."""
    if len(text.encode("utf-16-le")) <= 2 * limit:
        return text
    kept, used = [], 0
    for character in text:
        units = 2 if ord(character) > 0xFFFF else 1
        if used + units > limit - 1:
            break
        kept.append(character)
        used += units
    return "".join(kept) + "\u2026"


def read_settings(path, required, optional=()):
    """The settings file's NAME=VALUE lines (blank lines and # comments
    left out) as a dict; required names must be there."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as error:
        raise Failure(f"the settings file {path} cannot be read: {error.strerror}", 2)
    with os.fdopen(fd, "rb") as file:
        status = os.fstat(fd)
        if not stat.S_ISREG(status.st_mode):
            raise Failure(f"the settings file {path} is not a plain file", 2)
        if status.st_mode & 0o007:
            raise Failure(f"the settings file {path} holds a secret but every user of the "
                          f"machine may read it: chmod o-rwx {path}", 2)
        text = file.read(SETTINGS_BYTES + 1)
    if len(text) > SETTINGS_BYTES:
        raise Failure(f"the settings file {path} is longer than {SETTINGS_BYTES} bytes", 2)
    settings = {}
    known = (*required, *optional)
    for number, line in enumerate(text.decode("utf-8", "replace").splitlines(), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        name, equals, value = line.partition("=")
        name, value = name.strip(), value.strip()
        # The line itself is never shown: it may be the secret.
        if not equals or not name:
            raise Failure(f"{path}, line {number}: not a setting NAME=VALUE", 2)
        if name not in known:
            raise Failure(f"{path}, line {number}: {COMMAND} has no setting {name!r} "
                          f"(it reads {', '.join(known)})", 2)
        if len(value) >= 2 and value[0] == value[-1] and value[0] in "\"'":
            value = value[1:-1]
        settings[name] = value
    for name in required:
        if not settings.get(name):
            raise Failure(f"the settings file {path} does not set {name}", 2)
    return settings


def web_address(settings, name, path):
    """The setting name as an http or https address."""
    address = settings[name]
    parts = urllib.parse.urlsplit(address)
    try:
        parts.port
    except ValueError:
        parts = None
    if parts is None or parts.scheme not in ("http", "https") or not parts.hostname:
        raise Failure(f"{name} in {path} is not an http or https address", 2)
    return address


class Deadline:
    """The end of the delivery's time, and what it waits for."""

    def __init__(self):
        self.end = time.monotonic() + TIME_LIMIT
        self.waiting_for = "the service"

    def left(self):
        return max(0.1, self.end - time.monotonic())


DEADLINE = Deadline()


class NoRedirects(urllib.request.HTTPRedirectHandler):
    """A service that redirects a post has not taken it: the redirect is
    reported as the answer it is."""

    def redirect_request(self, *arguments):
        return None


def one_line(data):
    text = data.decode("utf-8", "replace") if isinstance(data, bytes) else data
    return clip(" ".join(text.translate(CONTROLS_AS_SPACES).split()), ANSWER_SHOWN)


def where(address):
    """The service's host (and port), the part of its address that may be
    shown; the path and query may hold the secret."""
    parts = urllib.parse.urlsplit(address)
    host = f"[{parts.hostname}]" if ":" in parts.hostname else parts.hostname
    return f"{host}:{parts.port}" if parts.port else host


def send(address, body, content_type, headers=None, method="POST"):
    """Sends body to address; returns the answer's body when the status is
    2xx, else raises the Failure that says what the service answered."""
    host = where(address)
    DEADLINE.waiting_for = host
    request = urllib.request.Request(address, data=body, method=method, headers={
        "Content-Type": content_type, "User-Agent": USER_AGENT, **(headers or {})})
    opener = urllib.request.build_opener(NoRedirects)
    try:
        with opener.open(request, timeout=DEADLINE.left()) as answer:
            return answer.read(65536)
    except urllib.error.HTTPError as answer:
        try:
            said = one_line(answer.read(4096))
        except OSError:
            said = ""
        raise Failure(f"{host} answered {answer.code} {one_line(answer.reason or '')}"
                      + (f": {said}" if said else ""))
    except TimeoutError:
        raise Failure(f"no answer from {host} within {TIME_LIMIT:g} s")
    except urllib.error.URLError as error:
        reason = error.reason
        if isinstance(reason, TimeoutError):
            raise Failure(f"no answer from {host} within {TIME_LIMIT:g} s")
        text = reason.strerror if isinstance(reason, OSError) and reason.strerror else reason
        raise Failure(f"{host} cannot be reached: {one_line(str(text))}")
    except (OSError, ValueError) as error:
        raise Failure(f"the exchange with {host} failed: {one_line(str(error)) or type(error).__name__}")
    except Exception as error:  # http.client's faults of a broken answer
        raise Failure(f"{host} gave a broken answer: {one_line(str(error)) or type(error).__name__}")


def send_json(address, value, headers=None, method="POST"):
    """value as one compact JSON text, in UTF-8."""
    body = json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
    return send(address, body, "application/json", headers, method)


def run(deliver, usage):
    """Runs deliver(arguments, facts) within TIME_LIMIT and exits: 0 once
    it returned, else with one line on standard error."""
    arguments = sys.argv[1:]
    if arguments and arguments[0] in ("-h", "--help"):
        print(f"usage: {COMMAND} {usage}")
        sys.exit(0)
    outcome = {}

    def work():
        try:
            deliver(arguments, read_facts())
            outcome["status"] = 0
        except Failure as failure:
            outcome["status"], outcome["line"] = failure.status, failure.line
        except Exception as error:  # a fault here: said in one line all the same
            outcome["status"] = 2
            outcome["line"] = f"failed: {type(error).__name__}: {one_line(str(error))}"

    worker = threading.Thread(target=work, daemon=True)
    worker.start()
    worker.join(TIME_LIMIT + 0.5)
    if "status" not in outcome:
        outcome["status"] = 1
        outcome["line"] = f"no answer from {DEADLINE.waiting_for} within {TIME_LIMIT:g} s"
    if outcome["status"] != 0:
        sys.stderr.write(f"{COMMAND}: {outcome['line']}\n")
    sys.stderr.flush()
    # The worker may still wait on a name lookup: it is not waited for.
    os._exit(outcome["status"])


def one_argument(arguments, usage):
    if len(arguments) != 1:
        raise Failure(f"usage: {COMMAND} {usage}", 2)
    return arguments[0]
