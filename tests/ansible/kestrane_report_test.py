# The facility report's reading of a host's runs, for the runs that the playbook's test
# cannot easily make: a Windows host's CR LF lines, lines that are no JSON, a run that
# ended without its summary, a run Ansible stopped at its time limit, a port that another
# program holds. Run: python3 -m unittest discover -s tests/ansible -p '*_test.py'
import csv
import io
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "contrib", "ansible", "roles",
                                "kestrane_fleet", "filter_plugins"))
import kestrane_report  # noqa: E402


def line(event, **fields):
    return json.dumps(dict(fields, schema=1, event=event, time="2026-01-01T00:00:00.000Z", elapsed=0.0))


def result(port, outcome, ok, **fields):
    base = dict(port=port, name="COM%d" % port, device="/dev/ttyUSB%d" % port, present=True, usb=None,
                usb_note=None, usb_serial="A%d" % port, baud=9600, variant="TX", firmware_before="1.0.4",
                firmware_after=None, firmware_carried="1.0.6", result=outcome, ok=ok, stage=None,
                uploaded=None, duration_s=1.0, durations={}, exit_status=0, error=None)
    base.update(fields)
    return line("result", **base)


STARTED = line("run_started", mode="all", tool="KestraneFwUpgrade", firmware_carried="1.0.6", system="windows",
               host="rack", sample_images=False)


def summary(status):
    return line("summary", mode="all", ports=2, units=1, upgraded=1, failed=0, stopped=0, exit_status=status,
                duration_s=1.0)


def host_vars(stdout, rc, mode="all", **more):
    run = {"rc": rc, "stdout": stdout, "stderr": more.pop("stderr", ""), "changed": True}
    run.update(more)
    facts = {"kestrane_host_in_run": True, "kestrane_system": "windows", "kestrane_failure": None,
             "kestrane_reach": {"ping": "pong"}, "kestrane_copy": {"changed": False},
             "kestrane_version": {"stdout": "KestraneFwUpgrade 1.2.0\r\nfirmware version: 1.0.6"},
             "kestrane_list": {"skipped": True} if mode == "all" else run,
             "kestrane_all": run if mode == "all" else {"skipped": True}}
    return {"rack": facts}


class ReadsEveryRunAHostCanLeave(unittest.TestCase):
    def facility(self, stdout, rc, mode="all", **more):
        return kestrane_report.kestrane_facility(["rack", "elsewhere"], host_vars(stdout, rc, mode, **more),
                                                 mode == "all")

    def test_runs(self):
        upgraded = result(3, "upgraded", True, firmware_after="1.0.6", uploaded="all")
        held = line("error", port=4, stage="searching", code="port_held", message="another program holds it",
                    detail=None)
        cases = [
            # name, stdout, rc, mode, extra, expected rows (port, result, ok), host status, failed
            ("Windows lines", "\r\n".join([STARTED, upgraded, summary(0)]), 0, "all", {},
             [("COM3", "upgraded", True)], "ok", False),
            ("a line that is no JSON is a row of its own, not fatal",
             "\n".join([STARTED, "wine: something", upgraded, summary(0)]), 0, "all", {},
             [("COM3", "upgraded", True), (None, "unreadable_output", False)], "ok", True),
            ("a held port is a row of its own", "\n".join([STARTED, held, upgraded, summary(1)]), 1, "all", {},
             [("COM3", "upgraded", True), ("COM4", "port_held", False)], "ok", True),
            ("no summary: the run did not end well", "\n".join([STARTED, upgraded]), -9, "all", {},
             [("COM3", "upgraded", True), (None, "run_failed", False)], "failed", True),
            ("stopped at the time limit", "", None, "all",
             {"msg": "async task did not complete within the requested time - 3600s", "failed": True},
             [(None, "run_failed", False)], "failed", True),
            ("--list: ports without a unit are no rows",
             "\n".join([result(1, "no_unit", False, baud=None, variant=None, firmware_before=None),
                        result(2, "port_missing", False), result(5, "listed", True), summary(0)]),
             0, "list", {}, [("COM5", "listed", True)], "ok", False),
            ("--list of a host without units", summary(3), 3, "list", {}, [(None, "no_unit", True)], "ok", False),
        ]
        for name, stdout, rc, mode, extra, rows, status, failed in cases:
            with self.subTest(name):
                facility = self.facility(stdout, rc, mode, **extra)
                self.assertEqual([(r["port"], r["result"], r["ok"]) for r in facility["rows"]], rows)
                self.assertEqual([h["host"] for h in facility["hosts"]], ["rack"], "a host not in the run is left out")
                self.assertEqual(facility["hosts"][0]["status"], status)
                self.assertEqual(facility["failed"], failed)
                kestrane_report.kestrane_table(facility)
                json.loads(kestrane_report.kestrane_json(facility))

    def test_problem_says_why(self):
        facility = self.facility("", None, msg="async task did not complete within the requested time - 3600s")
        self.assertIn("async task did not complete", facility["hosts"][0]["message"])
        self.assertIn("run failed: --all did not end: async task",
                      kestrane_report.kestrane_table(facility))

    def test_raw_output_keeps_its_line_ends(self):
        stdout = "\r\n".join([STARTED, summary(0)])
        facility = self.facility(stdout, 0)
        self.assertEqual(facility["raw"]["rack.all.jsonl"], stdout + "\r\n")

    def test_csv_quotes_what_needs_it(self):
        failed = result(3, "failed", False, stage="fpga", uploaded="part",
                        error={"code": "fpga_failed", "message": 'did not answer "SUCCESS", or\nthe line failed'})
        csv_text = kestrane_report.kestrane_csv(self.facility("\n".join([STARTED, failed, summary(1)]), 1))
        self.assertEqual(csv_text.splitlines()[1],
                         'rack,windows,COM3,/dev/ttyUSB3,A3,TX,9600,1.0.4,,1.0.6,failed,false,fpga,part,1.0,'
                         '"did not answer ""SUCCESS"", or the line failed",,0,')

    def test_dry_run_says_which_units_need_the_upgrade(self):
        stdout = "\n".join([result(1, "listed", True, needs_upgrade=True),
                            result(2, "listed", True, firmware_before="1.0.6", needs_upgrade=False), summary(0)])
        table = kestrane_report.kestrane_table(self.facility(stdout, 0, "list"))
        self.assertIn("listed, needs the upgrade", table)
        self.assertIn("listed, already at 1.0.6", table)

    def test_units_left_alone_are_not_counted_as_upgraded(self):
        stdout = "\n".join([STARTED, result(3, "upgraded", True, firmware_after="1.0.6", uploaded="all"),
                            result(4, "already_current", True, firmware_before="1.0.6"), summary(0)])
        table = kestrane_report.kestrane_table(self.facility(stdout, 0))
        self.assertIn("Units: 2 (1 upgraded, 1 already at 1.0.6, 0 not).", table)


def strict_json(text):
    """JSON as every parser reads it: NaN and Infinity are no JSON."""
    def refuse(constant):
        raise ValueError("not JSON: %s" % constant)
    return json.loads(text, parse_constant=refuse)


class SurvivesAnyLine(unittest.TestCase):
    """Lines a damaged or hostile host can leave: the report is still written, every host in
    it, each line it cannot use a row of its own with the line kept in the JSON report."""

    def facility(self, lines, rc=1, **more):
        return kestrane_report.kestrane_facility(["rack"], host_vars("\n".join(lines), rc, **more), True)

    def reports(self, facility):
        return (kestrane_report.kestrane_table(facility), kestrane_report.kestrane_csv(facility),
                strict_json(kestrane_report.kestrane_json(facility)))

    def test_damaged_lines(self):
        good = result(3, "upgraded", True, firmware_after="1.0.6")
        cases = [
            # name, line, whether the line is a row of its own ("unreadable output")
            ("a duration that is not a number (NaN)", result(4, "upgraded", True, duration_s=float("nan")), False),
            ("an infinite duration", result(4, "upgraded", True, duration_s=float("inf")), False),
            ("an error that is a string", result(4, "failed", False, error="it broke"), True),
            ("a port that is a string", result(4, "upgraded", True).replace('"port": 4', '"port": "4"'), True),
            ("a port that is true", result(4, "upgraded", True).replace('"port": 4', '"port": true'), True),
            ("a result that is no object", json.dumps(["result", 4]), True),
            ("a number", "42", True),
            ("no schema", json.dumps({"event": "result", "port": 4}), True),
            ("nested beyond any parser", "[" * 100000 + "]" * 100000, True),
            ("a port_found whose usb is a list",
             line("port_found", port=4, name="COM4", device=None, usb=[1, 2]), True),
            ("an error event whose message is a number",
             line("error", port=4, stage="searching", code="port_held", message=7), True),
        ]
        for name, damaged, unreadable in cases:
            with self.subTest(name):
                facility = self.facility([STARTED, good, damaged, summary(1)])
                table, csv_text, report = self.reports(facility)
                self.assertEqual(facility["rows"][0]["result"], "upgraded")
                self.assertEqual([h["host"] for h in report["hosts"]], ["rack"])
                kept = [r for r in report["rows"] if r["result"] == "unreadable_output"]
                if unreadable:
                    self.assertEqual([r["raw"] for r in kept], [damaged])
                    self.assertIn("unreadable output of --all", table)
                    self.assertTrue(report["failed"])
                else:
                    self.assertEqual(kept, [])
                    self.assertIsNone(report["rows"][1]["duration_s"], "not finite: unknown")
                    self.assertIn("COM4", table)

    def test_text_from_a_host_is_shown_not_obeyed(self):
        hostile = "\x1b[2J\x1b]0;pwned\x07\x1b]52;c;cm0gLXJmIH4=\x07\x9b31m\rall well"
        failed = result(3, "failed", False, variant="\x1b[8mTX", error={"code": "fpga_failed", "message": hostile})
        facility = self.facility([STARTED, failed, summary(1)], stderr=hostile)
        table, csv_text, report = self.reports(facility)
        for shown in (table, csv_text):
            self.assertNotIn("\x1b", shown)
            self.assertNotIn("\x07", shown)
            self.assertNotIn("\x9b", shown)
            self.assertIn("\\x1b[2J\\x1b]0;pwned\\x07", shown)
        self.assertIn("\\x1b[8mTX", table)
        self.assertNotIn("\rall well", table, "a carriage return would let the text overwrite the line")
        self.assertEqual(report["rows"][0]["message"], _one_line_of(hostile), "the JSON report keeps the text")
        self.assertEqual(kestrane_report.visible("caf\u00e9 \u2014 ok\r\n"), "caf\u00e9 \u2014 ok\r\n")
        self.assertEqual(kestrane_report.visible("\udcff\u0085"), "\\xff\\xc2\\x85")

    def test_cells_a_spreadsheet_would_run_are_quoted(self):
        cells = result(3, "failed", False, device="=HYPERLINK(\"http://x\",\"y\")", usb_serial="+1+1",
                       variant="-2+3", firmware_before="@SUM(A1)", exit_status=-1,
                       error={"code": "fpga_failed", "message": "=cmd|' /C calc'!A0"})
        rows = list(csv.reader(io.StringIO(kestrane_report.kestrane_csv(self.facility([STARTED, cells, summary(1)])))))
        header, row = rows[0], rows[1]
        cell = dict(zip(header, row))
        self.assertEqual(cell["device"], "'=HYPERLINK(\"http://x\",\"y\")")
        self.assertEqual(cell["usb_serial"], "'+1+1")
        self.assertEqual(cell["variant"], "'-2+3")
        self.assertEqual(cell["firmware_before"], "'@SUM(A1)")
        self.assertEqual(cell["message"], "'=cmd|' /C calc'!A0")
        self.assertEqual(cell["exit_status"], "-1", "a number is no formula")
        self.assertEqual(cell["baud"], "9600")

    def test_a_failed_host_carries_the_tools_own_words_and_status(self):
        missing = "/opt/kestrane/KestraneFwUpgrade: error while loading shared libraries: libudev.so.1: " \
                  "cannot open shared object file: No such file or directory"
        facts = host_vars("", None)
        facts["rack"].update(kestrane_failure="Ask the tool which version it is: non-zero return code",
                             kestrane_failure_result={"rc": 127, "stderr": missing, "msg": "non-zero return code"},
                             kestrane_all={"skipped": True})
        facility = kestrane_report.kestrane_facility(["rack"], facts, True)
        table, csv_text, report = self.reports(facility)
        row = report["rows"][-1]
        self.assertEqual((row["result"], row["exit_status"], row["stderr"]), ("run_failed", 127, missing))
        self.assertIn("status 127", report["hosts"][0]["message"])
        self.assertIn("libudev.so.1: cannot open shared object file", table)
        self.assertIn(missing, csv_text)
        # A run of the tool that ended badly: its status and standard error, too.
        facility = self.facility([STARTED], rc=-9, stderr="KestraneFwUpgrade: stopped\n")
        row = facility["rows"][-1]
        self.assertEqual((row["result"], row["exit_status"], row["stderr"]), ("run_failed", -9,
                                                                              "KestraneFwUpgrade: stopped\n"))


def _one_line_of(text):
    return kestrane_report._one_line(text)


if __name__ == "__main__":
    unittest.main()
