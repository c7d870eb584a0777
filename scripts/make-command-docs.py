#!/usr/bin/env python3
"""Writes docs/commands.md, the reference of every command the engine and the
monitor answer on their TCP ports, from the sources that decide it:

- the engine's dispatch table (make_routes in src/engine/srv/RequestHandler.cpp)
  and the commands the request handler answers itself;
- the keys each handler reads from its command (the typed getters of
  jsonutils::JSON in src/engine/handlers/), and the replies it sends;
- the record tables of src/records/Records.cpp (learners, predictors,
  preprocessors and the commands that have a table), with types, defaults,
  bounds, choices, meanings and thread caps, as python/kelto/records.json
  holds them (kelto-records writes it);
- and the monitor's TCP commands (make_commands in src/monitor/tcp/Server.cpp).

(docs/routes.md, the monitor's HTTP routes, is checked and written by the
monitor's test RoutesDocument.IsTheRouteTable from the route declarations.)

  scripts/make-command-docs.py            rewrite docs/commands.md
  scripts/make-command-docs.py --check    fail when it is not current or
                                          misses a routed command
"""

import argparse
import difflib
import json
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUTPUT = ROOT / "docs" / "commands.md"
RECORDS = "python/kelto/records.json"

KINDS = {
    "boolean": "boolean",
    "integer": "integer",
    "number": "number",
    "string": "string",
    "strings": "array of strings",
    "numbers": "array of numbers",
    "booleans": "array of booleans",
    "object": "object",
    "objects": "array of objects",
    "any": "any",
}

CPP_TYPES = {
    "bool": "boolean",
    "std::string": "string",
    "double": "number",
    "Float": "number",
}


def read(path):
    return (ROOT / path).read_text(encoding="utf-8")


def engine_routes():
    """(command, class, method) in the order of the dispatch table."""
    text = read("src/engine/srv/RequestHandler.cpp")
    start = text.index("make_routes()")
    end = text.index("};", start)
    block = text[start:end]
    return re.findall(r'\{"([^"]+)",\s*route\(&(\w+)::(\w+)\)\}', block)


def service_commands():
    text = read("src/engine/srv/RequestHandler.cpp")
    start = text.index("void RequestHandler::dispatch(")
    end = text.index("const auto it = routes()", start)
    return re.findall(r'_type == "(\w+)"', text[start:end])


def handler_bodies():
    """Class::method -> source text of its definition."""
    bodies = {}
    for path in sorted((ROOT / "src/engine/handlers").glob("*.cpp")):
        text = path.read_text(encoding="utf-8")
        for match in re.finditer(r"^\S[^\n;]*?\b(\w+)::(\w+)\(", text, re.M):
            begin = match.start()
            close = text.find("\n}\n", begin)
            if close < 0:
                continue
            bodies.setdefault(f"{match.group(1)}::{match.group(2)}",
                              text[begin:close])
    return bodies


def with_callees(cls, method, bodies):
    """The handler's body followed by the bodies of the methods of its class
    that it calls (one level): a transfer command whose loop lives in a
    helper (DataFrame.append) replies as that helper does."""
    body = bodies.get(f"{cls}::{method}", "")
    seen = {method}
    for callee in re.findall(r"(?<![\w.>:])(\w+)\(", body):
        key = f"{cls}::{callee}"
        if callee not in seen and key in bodies:
            seen.add(callee)
            body += "\n" + bodies[key]
    return body


def cpp_type(name):
    if name in CPP_TYPES:
        return CPP_TYPES[name]
    if re.search(r"int|size_t|Int|UInt|long", name):
        return "integer"
    return name


def handler_keys(body):
    """(key, type, required) read from the command in a handler body."""
    keys = {}
    for t, key in re.findall(
            r'get_value<\s*([\w:]+)\s*>\(\s*_cmd,\s*"(\w+)"\)', body):
        keys.setdefault(key, cpp_type(t))
    for key in re.findall(r'get_(?:object_)?array\(\s*_cmd,\s*"(\w+)"\)',
                          body):
        keys.setdefault(key, "array")
    for key in re.findall(r'get_object\(\s*_cmd,\s*"(\w+)"\)', body):
        keys.setdefault(key, "object")
    optional = set(re.findall(r'_cmd\.has\("(\w+)"\)', body))
    return [(k, t, k not in optional) for k, t in sorted(keys.items())]


def handler_replies(body):
    replies = []
    for kind, arg in re.findall(r'reply::(\w+)\(([^;]*)', body):
        if kind == "to_log":
            continue  # into the engine's log, not to the client
        literal = re.match(r'\s*"([^"]*)"', arg)
        if kind == "success":
            text = '"Success!"' if arg.strip().startswith("_socket") else \
                '"Success!", then a value'
        elif kind == "found":
            text = '"Found!", then a value'
        elif kind == "text" and literal:
            text = f'"{literal.group(1)}"'
        elif kind == "logs":
            text = '"log: " lines (warnings)'
        elif kind == "warnings":
            text = 'a JSON object {"warnings_": [...]}'
        elif kind == "json":
            text = "a JSON object"
        else:
            text = f"{kind}"
        if text not in replies:
            replies.append(text)
    return replies


def number_text(value):
    return str(int(value)) if float(value).is_integer() else repr(value)


def record_tables():
    """[(type, kind, [(key, kind, required, default, bounds, notes)])] from
    python/kelto/records.json, which the engine's record tables write
    (kelto-records)."""
    data = json.loads(read(RECORDS))
    tables = []
    for table in data["records"]:
        rows = []
        for key in table["keys"]:
            low, high = key.get("min"), key.get("max")
            bounds = ""
            if low is not None and high is not None:
                bounds = f"{number_text(low)} to {number_text(high)}"
            elif low is not None:
                bounds = f"at least {number_text(low)}"
            elif high is not None:
                bounds = f"at most {number_text(high)}"
            notes = [key.get("description", "")]
            if key.get("threads"):
                notes.append("A thread count: values above 4 x the hardware "
                             "threads are lowered to that.")
            if key.get("nested"):
                notes.append(f"A {key['nested']} record.")
            if key.get("choices"):
                notes.append(("Each one of " if key["type"] == "strings" else
                              "One of ") + ", ".join(
                    f'"{c}"' for c in key["choices"]) + ".")
            if "client_default" in key:
                notes.append("The Python client's default: `" + json.dumps(
                    key["client_default"]) + "`.")
            default = json.dumps(key["default"]) if "default" in key else ""
            if key.get("absent"):
                absent = key["absent"]
                if not key["required"] and default:
                    notes.append(f"Left out: {absent}.")
                elif not key["required"]:
                    default = absent
            rows.append((key["key"], KINDS[key["type"]], key["required"],
                         default, bounds, [n for n in notes if n]))
        tables.append((table["type"], table["kind"], rows))
    return tables


def monitor_commands():
    text = read("src/monitor/tcp/Server.cpp")
    start = text.index("make_commands()")
    end = text.index("std::map<std::string, Command> commands;", start)
    block = text[start:end]
    found = []
    for match in re.finditer(r'\{"(\w+)",\s*\{\s*\[\]\([^)]*\)\s*\{(.*?)\}',
                             block, re.S):
        call = re.search(r"_s\.(\w+)->(\w+)\(", match.group(2))
        reads_body = "_c.body_" in match.group(2)
        found.append((match.group(1),
                      f"{call.group(1)}->{call.group(2)}" if call else "",
                      reads_body))
    return found


def key_table(rows):
    lines = ["| key | type | required | default | bounds | meaning and notes |",
             "|---|---|---|---|---|---|"]
    for key, kind, required, default, bounds, notes in rows:
        lines.append(f"| `{key}` | {kind} | {'yes' if required else 'no'} | "
                     f"{('`' + default + '`') if default else ''} | {bounds} | "
                     f"{' '.join(notes)} |")
    return lines


def render():
    tables = record_tables()
    by_type = {t: (k, rows) for t, k, rows in tables}
    bodies = handler_bodies()
    out = [
        "# Command reference",
        "",
        "Generated by `scripts/make-command-docs.py` from the engine's dispatch "
        "table, its handlers and record tables and the monitor's command "
        "table; a test checks that it is current. Do not edit by hand.",
        "",
        "Every command is one JSON object sent in the engine's framing, with "
        '"type_" (the command) and "name_" (the object it works on). Replies '
        'are framed strings; "log: " lines (progress and warnings) may come '
        "before the reply and are not replies. An error is the command's one "
        "reply: a text that says what is wrong.",
        "",
        "## Engine commands",
        "",
    ]
    for name in service_commands():
        out += [f"### {name}", "", "Answered by the request handler itself.",
                ""]
    for name, cls, method in engine_routes():
        out += [f"### {name}", "", f"Handler: `{cls}::{method}`.", ""]
        body = with_callees(cls, method, bodies)
        if name in by_type and by_type[name][0] == "request":
            out += ["Keys of the second frame (after \"Found!\"):", ""]
            out += key_table(by_type[name][1])
            out.append("")
        elif name in by_type and by_type[name][0] == "pipeline":
            out += ["Keys (each read where a phase of a command needs it, "
                    "which fails there when it is missing or malformed; the "
                    "check names unknown keys of the parts' records):", ""]
            out += key_table(by_type[name][1])
            out.append("")
        elif name in by_type:
            out += ["Keys (checked all at once; unknown keys go to the "
                    "engine's log as a warning):", ""]
            out += key_table(by_type[name][1])
            out.append("")
        else:
            keys = handler_keys(body)
            if keys:
                out += ["| key | type | required |", "|---|---|---|"]
                out += [f"| `{k}` | {t} | {'yes' if r else 'no'} |"
                        for k, t, r in keys]
                out.append("")
        replies = handler_replies(body)
        if replies:
            out += ["Replies: " + "; ".join(replies) + ".", ""]
    out += ["## Records of a pipeline", "",
            'The elements of "preprocessors_", "feature_learners_", '
            '"feature_selectors_" and "predictors_" of a `Pipeline` command, '
            'chosen by their "type_". `Pipeline` checks every one of them '
            'before it answers "Success!"; a record with faults is refused '
            "with one message that lists them all.", ""]
    for type_, kind, rows in tables:
        if kind in ("command", "request"):
            continue
        out += [f"### {type_} ({kind})", ""]
        out += key_table(rows) if rows else ['Only "type_".']
        out.append("")
    out += ["## Monitor commands", "",
            "Sent to the monitor's TCP port as {\"type_\": ..., "
            "\"project_\": ..., \"body_\": ...}.", ""]
    for name, call, reads_body in monitor_commands():
        line = f"- `{name}`"
        if call:
            line += f": `{call}`"
        if reads_body:
            line += ", reads the body"
        out.append(line)
    out.append("")
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()
    text = render()
    if not args.check:
        OUTPUT.parent.mkdir(exist_ok=True)
        OUTPUT.write_text(text, encoding="utf-8")
        return 0
    current = OUTPUT.read_text(encoding="utf-8") if OUTPUT.exists() else ""
    missing = [name for name, _, _ in engine_routes()
               if f"\n### {name}\n" not in current]
    missing += [name for name in service_commands()
                if f"\n### {name}\n" not in current]
    missing += [name for name, _, _ in monitor_commands()
                if f"- `{name}`" not in current]
    if missing:
        print("docs/commands.md misses the commands: " + ", ".join(missing) +
              ". Run scripts/make-command-docs.py.")
        return 1
    if current != text:
        sys.stdout.writelines(difflib.unified_diff(
            current.splitlines(True), text.splitlines(True),
            "docs/commands.md", "generated"))
        print("docs/commands.md is not current: run "
              "scripts/make-command-docs.py and commit the result.")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
