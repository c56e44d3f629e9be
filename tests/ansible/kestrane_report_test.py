# The facility report's reading of a host's runs, for the runs that the playbook's test
# cannot easily make: a Windows host's CR LF lines, lines that are no JSON, a run that
# ended without its summary, a run Ansible stopped at its time limit, a port that another
# program holds. Run: python3 -m unittest discover -s tests/ansible -p '*_test.py'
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
            ("a line that is no JSON is kept, not fatal",
             "\n".join([STARTED, "wine: something", upgraded, summary(0)]), 0, "all", {},
             [("COM3", "upgraded", True)], "ok", False),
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
                         '"did not answer ""SUCCESS"", or the line failed",')

    def test_dry_run_says_which_units_need_the_upgrade(self):
        stdout = "\n".join([result(1, "listed", True, needs_upgrade=True),
                            result(2, "listed", True, firmware_before="1.0.6", needs_upgrade=False), summary(0)])
        table = kestrane_report.kestrane_table(self.facility(stdout, 0, "list"))
        self.assertIn("listed, needs the upgrade", table)
        self.assertIn("listed, already at 1.0.6", table)


if __name__ == "__main__":
    unittest.main()
