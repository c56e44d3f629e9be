# One report for a facility: what the tool's --list --json and --all --json said on each
# host, gathered into rows of units, as a text table, as CSV and as one JSON document.
#
# The hosts' runs come in as the playbook registered them (command or win_command
# results); nothing here trusts a run to have ended well, nor a line to be what the tool
# writes: a line that is no JSON, an event whose fields are of the wrong kind, a run that
# ended without its summary, a host that could not be reached or whose task failed, each
# is said in the report, never dropped, and never ends the report. Text from the hosts is
# shown with its control characters as \xHH escapes (as the tool shows a unit's text), the
# JSON report keeps it exact, and no CSV cell starts the way a spreadsheet formula does.

import csv
import io
import json
import math
import re
from datetime import datetime, timezone

# The JSON Lines schema of the tool that this report reads.
TOOL_SCHEMA = 1
# The version of the report's own JSON document.
REPORT_SCHEMA = 1

# The tool's exit statuses after which its run said everything it had to say: every unit
# upgraded, already current or listed (0), a unit not upgraded (1), no unit answered (3),
# a port that could not be searched (5).
COMPLETE_STATUSES = (0, 1, 3, 5)
# Results that stand for a unit that answered.
UNIT_RESULTS = ("upgraded", "already_current", "not_upgraded", "failed", "stopped", "unreachable", "listed",
                "adapter_removed")
# Results of --list that are no unit: a port where nothing answered, or no device at all.
NO_UNIT_RESULTS = ("no_unit", "port_missing")

# The stages as the tool's own console names them.
STAGE_NAMES = {"fpga": "FPGA image"}

# exit_status and stderr: for a row of a run or a host that failed, the tool's own status
# and standard error.
COLUMNS = ("host", "system", "port", "device", "usb_serial", "variant", "baud",
           "firmware_before", "firmware_after", "firmware_carried", "result", "ok",
           "stage", "uploaded", "duration_s", "message", "needs_upgrade", "exit_status", "stderr")

# The kinds of value the report reads from each event; an event whose field is of another
# kind is no event the report can use. None (JSON null) is always allowed.
_INT, _NUMBER, _TEXT, _FLAG, _OBJECT = "an integer", "a number", "a text", "true or false", "an object"
_EVENT_FIELDS = {
    "run_started": {"firmware_carried": _TEXT, "sample_images": _FLAG},
    "port_found": {"port": _INT, "name": _TEXT, "device": _TEXT, "usb": _OBJECT},
    "error": {"port": _INT, "code": _TEXT, "message": _TEXT, "stage": _TEXT},
    "result": {"port": _INT, "name": _TEXT, "device": _TEXT, "usb_serial": _TEXT, "variant": _TEXT,
               "baud": _INT, "firmware_before": _TEXT, "firmware_after": _TEXT, "firmware_carried": _TEXT,
               "result": _TEXT, "ok": _FLAG, "stage": _TEXT, "uploaded": _TEXT, "duration_s": _NUMBER,
               "exit_status": _INT, "error": _OBJECT, "needs_upgrade": _FLAG},
    "summary": {"exit_status": _INT},
}
_NESTED_FIELDS = {("port_found", "usb"): {"serial": _TEXT}, ("result", "error"): {"code": _TEXT, "message": _TEXT}}


def _is_kind(value, kind):
    if value is None:
        return True
    if kind == _INT:
        return isinstance(value, int) and not isinstance(value, bool)
    if kind == _NUMBER:
        return isinstance(value, (int, float)) and not isinstance(value, bool)
    if kind == _TEXT:
        return isinstance(value, str)
    if kind == _FLAG:
        return isinstance(value, bool)
    return isinstance(value, dict)


def _why_unusable(event):
    """None for an event the report can read; else, in a few words, why not."""
    if not isinstance(event, dict):
        return "not a JSON object"
    if event.get("schema") != TOOL_SCHEMA or isinstance(event.get("schema"), bool):
        return "not of the tool's schema %d" % TOOL_SCHEMA
    kind = event.get("event")
    if not isinstance(kind, str):
        return "no event name"
    for field, expected in _EVENT_FIELDS.get(kind, {}).items():
        if not _is_kind(event.get(field), expected):
            return "%s of %s is not %s" % (field, kind, expected)
        for inner, inner_expected in _NESTED_FIELDS.get((kind, field), {}).items():
            if isinstance(event.get(field), dict) and not _is_kind(event[field].get(inner), inner_expected):
                return "%s.%s of %s is not %s" % (field, inner, kind, inner_expected)
    return None


def _finite(value):
    """value with every number that is not finite (NaN, infinity) as None: unknown."""
    if isinstance(value, float) and not math.isfinite(value):
        return None
    if isinstance(value, dict):
        return {k: _finite(v) for k, v in value.items()}
    if isinstance(value, list):
        return [_finite(v) for v in value]
    return value


def _parse_lines(stdout):
    """The events of a run's standard output, and the lines that are none the report can
    use, each with why."""
    events, unreadable = [], []
    for line in stdout.splitlines():
        if not line.strip():
            continue
        try:
            event = json.loads(line)
        except (ValueError, RecursionError):
            unreadable.append({"line": line, "why": "not JSON"})
            continue
        why = _why_unusable(event)
        if why:
            unreadable.append({"line": line, "why": why})
        else:
            events.append(_finite(event))
    return events, unreadable


def visible(text):
    """text as a terminal may show it: control characters, and bytes that were no UTF-8
    (surrogate escapes), as \\xHH; CR and LF, the line ends the tool writes, kept. The rule
    the tool itself follows for what a unit sends."""
    out = []
    for character in text:
        code = ord(character)
        if character in "\r\n" or 0x20 <= code < 0x7F:
            out.append(character)
        elif code < 0x20 or code == 0x7F:
            out.append("\\x%02x" % code)
        elif 0xDC80 <= code <= 0xDCFF:
            out.append("\\x%02x" % (code - 0xDC00))
        elif 0x80 <= code <= 0x9F or 0xD800 <= code <= 0xDFFF:
            out.extend("\\x%02x" % byte for byte in character.encode("utf-8", "surrogatepass"))
        else:
            out.append(character)
    return "".join(out)


def _text(value):
    return value if isinstance(value, str) else ""


def _tail(text, lines=3):
    kept = [line.strip() for line in (text or "").splitlines() if line.strip()]
    return " / ".join(kept[-lines:])


def _status(value):
    return value if isinstance(value, int) and not isinstance(value, bool) else None


def _read_run(registered, mode):
    """A run of the tool as the playbook registered it: None when it was not asked."""
    if not isinstance(registered, dict) or registered.get("skipped"):
        return None
    stdout = _text(registered.get("stdout"))
    events, unreadable = _parse_lines(stdout)
    summary = next((e for e in reversed(events) if e.get("event") == "summary"), None)
    rc = _status(registered.get("rc"))
    run = {
        "mode": mode,
        "exit_status": rc,
        "events": events,
        "other_lines": [u["line"] for u in unreadable],
        "unreadable": unreadable,
        "stderr": _text(registered.get("stderr")),
        "stdout": stdout,
        "complete": summary is not None and rc in COMPLETE_STATUSES,
        "summary": summary,
        "problem": None,
    }
    if not run["complete"]:
        if rc is None:
            run["problem"] = "--%s did not end" % mode
        elif summary is None:
            run["problem"] = "--%s ended with status %s without its summary" % (mode, rc)
        else:
            run["problem"] = "--%s ended with status %s" % (mode, rc)
        said = _tail(run["stderr"]) or _tail("\n".join(run["other_lines"])) or _text(registered.get("msg"))
        if said:
            run["problem"] += ": " + said
    return run


def _as_written(stdout):
    """A run's standard output with the line end that the playbook's module took off the last line."""
    if not stdout:
        return ""
    return stdout + ("\r\n" if "\r\n" in stdout else "\n")


def _minutes(seconds):
    if not isinstance(seconds, (int, float)) or isinstance(seconds, bool) or not math.isfinite(seconds):
        return "-"
    whole = int(round(float(seconds)))
    return "%d:%02d" % (whole // 60, whole % 60)


def _one_line(text):
    return re.sub(r"\s*[\r\n]+\s*", " ", text.strip()) if text else text


def _row(host, system, **fields):
    """A row of the report: every column, None where nothing is known."""
    row = dict.fromkeys(COLUMNS)
    row.update(host=host, system=system, ok=False)
    row.update(fields)
    row["message"] = _one_line(row["message"])
    return row


def _unit_row(host, system, result):
    port = result.get("port")
    return _row(host, system, port=result.get("name") or (None if port is None else "COM%s" % port),
                ok=bool(result.get("ok")), message=(result.get("error") or {}).get("message"),
                **{column: result.get(column) for column in ("device", "usb_serial", "variant", "baud",
                                                             "firmware_before", "firmware_after",
                                                             "firmware_carried", "result", "stage", "uploaded",
                                                             "duration_s", "needs_upgrade", "exit_status")})


def _unreadable_row(host, system, mode, unreadable):
    """A line of a run that the report could not use: said, with the line itself kept."""
    return _row(host, system, result="unreadable_output", raw=unreadable["line"],
                message="unreadable output of --%s (%s): %s" % (mode, unreadable["why"], unreadable["line"][:80]))


def _port_row(host, system, error, ports):
    """A port that could not be searched: --all says so by an error and no result."""
    found = ports.get(error.get("port"), {})
    return _row(host, system, port=found.get("name") or "COM%s" % error.get("port"), device=found.get("device"),
                usb_serial=(found.get("usb") or {}).get("serial"), result=error.get("code"),
                stage=error.get("stage"), message=error.get("message"))


def _rows_of_run(host, system, mode, events):
    results = [e for e in events if e.get("event") == "result"]
    if mode == "list":
        results = [r for r in results if r.get("result") not in NO_UNIT_RESULTS]
    rows = [_unit_row(host, system, r) for r in sorted(results, key=lambda r: r.get("port") or 0)]
    if mode == "all":
        ports = {e.get("port"): e for e in events if e.get("event") == "port_found"}
        reported = {r.get("port") for r in results}
        for error in events:
            if error.get("event") == "error" and error.get("port") is not None \
                    and error.get("port") not in reported and error.get("code") != "no_unit":
                rows.append(_port_row(host, system, error, ports))
                reported.add(error.get("port"))
    return rows


def kestrane_facility(hosts, hostvars, upgrade):
    """Every host's runs and the rows of the report, from the playbook's registered results."""
    upgrade = bool(upgrade)
    facility = {
        "schema": REPORT_SCHEMA,
        "generated": datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
        "mode": "upgrade" if upgrade else "list",
        "firmware_carried": None,
        "hosts": [],
        "rows": [],
        "failed": False,
        "raw": {},
    }
    for host in hosts:
        facts = hostvars[host] if host in hostvars else {}
        if not facts.get("kestrane_host_in_run"):
            continue  # not in this run (--limit)
        system = facts.get("kestrane_system") or "linux"
        reach = facts.get("kestrane_reach") or {}
        failure = facts.get("kestrane_failure")
        failed_result = facts.get("kestrane_failure_result")
        failed_result = failed_result if isinstance(failed_result, dict) else {}
        copied = facts.get("kestrane_copy") or {}
        version = facts.get("kestrane_version") or {}
        entry = {
            "host": host,
            "system": system,
            "status": "ok",
            "message": None,
            "tool_version": ((version.get("stdout") or "").splitlines() or [None])[0],
            "tool_copied": bool(copied.get("changed")) if copied else None,
            "sample_images": None,
            "runs": {},
        }
        rows = []
        failed_status, failed_stderr = None, ""
        if reach.get("unreachable"):
            entry["status"] = "unreachable"
            entry["message"] = reach.get("msg") or "the host could not be reached"
            rows.append(_row(host, system, result="unreachable", message=entry["message"]))
        else:
            for mode, key in (("list", "kestrane_list"), ("all", "kestrane_all")):
                run = _read_run(facts.get(key), mode)
                if run is None:
                    continue
                entry["runs"][mode] = {k: run[k] for k in ("exit_status", "complete", "problem", "summary",
                                                           "events", "other_lines", "unreadable", "stderr")}
                facility["raw"]["%s.%s.jsonl" % (host, mode)] = _as_written(run["stdout"])
                started = next((e for e in run["events"] if e.get("event") == "run_started"), None)
                if started:
                    facility["firmware_carried"] = facility["firmware_carried"] or started.get("firmware_carried")
                    entry["sample_images"] = started.get("sample_images")
                if run["problem"]:
                    entry["status"] = "failed"
                    entry["message"] = run["problem"]
                    failed_status, failed_stderr = run["exit_status"], run["stderr"]
            if failure:
                # A task that failed on the host, the tool's own run of --version among them
                # (a tool that cannot start): its status and standard error say why.
                entry["status"] = "failed"
                failed_status = _status(failed_result.get("rc"))
                failed_stderr = _text(failed_result.get("stderr"))
                entry["message"] = _text(failure) or "a task failed"
                if failed_status is not None:
                    entry["message"] += ": status %d" % failed_status
                if _tail(failed_stderr):
                    entry["message"] += ": " + _tail(failed_stderr)
            elif not reach:
                entry["status"] = "failed"
                entry["message"] = "the host's tasks ended before it was reached: see Ansible's output"
            shown = "all" if upgrade else "list"
            if shown in entry["runs"]:
                rows.extend(_rows_of_run(host, system, shown, entry["runs"][shown]["events"]))
            for mode, run in entry["runs"].items():
                rows.extend(_unreadable_row(host, system, mode, u) for u in run["unreadable"])
            if entry["status"] == "failed":
                rows.append(_row(host, system, result="run_failed", message=entry["message"],
                                 exit_status=failed_status, stderr=failed_stderr or None))
            elif not rows:
                rows.append(_row(host, system, result="no_unit", ok=True,
                                 message="no unit answered on any port of this host"))
        if entry["status"] != "ok" or any(not r["ok"] for r in rows if r["result"] != "no_unit"):
            facility["failed"] = True
        facility["hosts"].append(entry)
        facility["rows"].extend(rows)
    return facility


def _result_text(row):
    result = row["result"]
    if result == "upgraded":
        return "upgraded"
    if result == "listed":
        needs = row.get("needs_upgrade")
        if needs is None:
            return "listed"
        return "listed, needs the upgrade" if needs else "listed, already at %s" % row["firmware_before"]
    if result == "already_current":
        return "already at %s: nothing uploaded" % row["firmware_before"]
    if result == "no_unit":
        return "no unit found"
    if result == "unreachable":
        return "host unreachable: %s" % row["message"]
    if result == "run_failed":
        return "run failed: %s" % row["message"]
    if result == "unreadable_output":
        return row["message"]
    if result == "not_upgraded":
        return "NOT UPGRADED: %s" % (row["message"] or "it reports %s" % (row["firmware_after"] or "no version"))
    text = "FAILED"
    if row["stage"]:
        text += " during %s" % STAGE_NAMES.get(row["stage"], row["stage"])
    if result not in ("failed",):
        text += " (%s)" % result
    if row["message"]:
        text += ": %s" % row["message"]
    return text


def _cell(value):
    """A value as one line of text, shown by the rule of visible()."""
    return visible(_one_line(str(value)))


def kestrane_table(facility):
    """The report as text: a line per unit, then a line per host."""
    head = ("Host", "Port", "USB serial", "Unit", "Before", "After", "Time", "Result")
    lines = []
    for row in facility["rows"]:
        lines.append(tuple(_cell(c) for c in (row["host"], row["port"] or "-", row["usb_serial"] or "-",
                                              row["variant"] or "-", row["firmware_before"] or "-",
                                              row["firmware_after"] or "-", _minutes(row["duration_s"]),
                                              _result_text(row))))
    widths = [max(len(str(cells[i])) for cells in [head] + lines) for i in range(len(head) - 1)]

    def format_line(cells):
        return "  ".join(str(c).ljust(w) for c, w in zip(cells, widths)) + "  " + cells[-1]

    carried = _cell(facility["firmware_carried"] or "(unknown: no run of the tool answered)")
    out = []
    if facility["mode"] == "upgrade":
        out.append("Kestrane facility report: upgrade to firmware %s, %s" % (carried, facility["generated"]))
    else:
        out.append("Kestrane facility report: dry run (units listed, nothing uploaded), tool firmware %s, %s"
                   % (carried, facility["generated"]))
    out.append("")
    out.append(format_line(head))
    out.extend(format_line(cells) for cells in lines)
    out.append("")
    units = [r for r in facility["rows"] if r["result"] in UNIT_RESULTS]
    good = sum(1 for r in units if r["ok"])
    # A unit left alone at the carried version is well, but it was not upgraded today.
    current = sum(1 for r in units if r["result"] == "already_current")
    done = "%d upgraded" % (good - current) if facility["mode"] == "upgrade" else "%d listed" % good
    if current:
        done += ", %d already at %s" % (current, carried)
    hosts = facility["hosts"]
    out.append("Hosts: %d (%d unreachable, %d failed). Units: %d (%s, %d not)."
               % (len(hosts), sum(1 for h in hosts if h["status"] == "unreachable"),
                  sum(1 for h in hosts if h["status"] == "failed"), len(units), done, len(units) - good))
    for host in hosts:
        parts = [host["host"], host["system"], host["status"]]
        if host["tool_version"]:
            parts.append("tool %s%s" % (host["tool_version"], " (copied now)" if host["tool_copied"] else ""))
        if host["sample_images"]:
            parts.append("SAMPLE images: opens pseudo-terminals only (simulated units), never a serial device")
        for mode in ("list", "all"):
            if mode in host["runs"]:
                parts.append("--%s status %s" % (mode, host["runs"][mode]["exit_status"]))
        if host["message"]:
            parts.append(host["message"])
        out.append("  " + ", ".join(_cell(p) for p in parts))
    out.append("Result: %s" % ("something failed or could not be reached" if facility["failed"] else "all well"))
    return "\n".join(out) + "\n"


def _csv_cell(value):
    """A CSV cell: text shown by the rule of visible(), and text that a spreadsheet would
    take for a formula (a leading =, +, - or @) behind an apostrophe, the usual defence."""
    if value is None:
        return ""
    if isinstance(value, bool):
        return str(value).lower()
    if isinstance(value, (int, float)):
        return value
    text = visible(str(value))
    return "'" + text if text[:1] in ("=", "+", "-", "@") else text


def kestrane_csv(facility):
    """The rows of the report as CSV, a header first."""
    text = io.StringIO()
    writer = csv.writer(text, lineterminator="\n")
    writer.writerow(COLUMNS)
    for row in facility["rows"]:
        writer.writerow([_csv_cell(row[c]) for c in COLUMNS])
    return text.getvalue()


def kestrane_json(facility):
    """The report as one JSON document: every host, its runs with their events, and the rows.
    Text is kept exact (JSON escapes it); a number that is not finite, which JSON cannot
    hold, is null."""
    return json.dumps(_finite({k: v for k, v in facility.items() if k != "raw"}), indent=2, sort_keys=True,
                      allow_nan=False) + "\n"


class FilterModule(object):
    def filters(self):
        return {
            "kestrane_facility": kestrane_facility,
            "kestrane_table": kestrane_table,
            "kestrane_csv": kestrane_csv,
            "kestrane_json": kestrane_json,
        }
