"""kilnset end to end: text from cameras and adapters on the console and in the log.

A camera's discovery answer and an adapter's description are whatever the
other side wrote there. The report and the trace log show them with every
control byte (0x00-0x1F, 0x7F) replaced by '?', so that they can neither
send escape sequences to the administrator's terminal nor forge log lines.
GVCP text fields end at their first NUL: what follows it in the field is
never shown.
"""

import re
import unittest

import kilnset_e2e as e2e
from kilnset_e2e import REG_IF_CONFIG, IF_PERSISTENT

CAM_MAC = "02:00:00:00:03:01"

# 32 bytes: a line end followed by the start of a forged log line.
MANUFACTURER = b"V\n0;1;1;ERROR;kilnset; ; main; X"
# Clear screen, set window title, and UTF-8 that stays as it is.
MODEL = b"\x1b[2J\x1b]0;x\x07Kamera \xc3\xa4\xe2\x82\xac"
# A DEL, then a NUL in the middle of the 16-byte field: the text ends there.
SERIAL = b"SN\x7f01\x00\x1b[31mHIDE"
# Not part of the report at all.
USER_NAME = b"\x1b[2J\nUSER"
ALIAS = "\x1b[2Jlan\nside"

LOG_LINE = re.compile(rb"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z;\d+;\d+;[A-Z]+;(kilnset|Orvkit); ; [A-Za-z:]+; ")


def control_bytes(data):
    return [b for b in data if b < 0x20 or b == 0x7F]


@e2e.skip_unless_usable
class CameraTextTest(unittest.TestCase):
    def setUp(self):
        self.world = e2e.World()
        self.addCleanup(self.world.close)
        self.world.lab.alias(self.world.host, "eth0", ALIAS)
        self.cam = self.world.camera(CAM_MAC, "192.168.50.20/24", "unused", extra=[
            "--field-hex", "manufacturer=" + MANUFACTURER.hex(),
            "--field-hex", "model=" + MODEL.hex(),
            "--field-hex", "serial=" + SERIAL.hex(),
            "--field-hex", "user-name=" + USER_NAME.hex()])

    def test_report_and_log_show_control_bytes_as_question_marks(self):
        result = self.world.run(["-t", e2e.DEFAULT_TIMEOUT], binary=True)
        self.assertEqual(result.code, 0, result)
        heading = (b"  GEV Camera:   V?0;1;1;ERROR;kilnset; ; main; X - ?[2J?]0;x?Kamera \xc3\xa4\xe2\x82\xac"
                   b"(SN: SN?01):")
        self.assertEqual(result.lines, [
            b"Network Interface eth0:",
            b"  Description:  ?[2Jlan?side",
            b"  Id:           eth0",
            b"  MAC:          " + e2e.HOST_MAC_TEXT.encode(),
            b"  Link Speed:   10000 MBit/s",
            b"  IPv4 Address: 192.168.50.1",
            b"  Subnet Mask:  255.255.255.0",
            heading,
            b"    MAC:          " + CAM_MAC.encode(),
            b"    IPv4 Address: 192.168.50.20",
            b"    Subnet Mask:  255.255.255.0",
            b"    Subnet Check: OK",
            b"",
        ])
        self.assertEqual(control_bytes(result.stdout.replace(b"\n", b"")), [])

        # The trace log: one line per message, each in the library's form,
        # the report's lines among them; nothing after a field's NUL.
        self.assertTrue(result.log)
        for line in result.log:
            self.assertRegex(line, LOG_LINE)
            self.assertEqual(control_bytes(line), [], line)
        self.assertTrue(any(line.endswith(b"kilnset; ; show; " + heading) for line in result.log))
        self.assertTrue(any(line.endswith(b"kilnset; ; show;   Description:  ?[2Jlan?side")
                            for line in result.log))
        for data in [result.stdout] + result.log:
            self.assertNotIn(b"HIDE", data)
            self.assertNotIn(b"USER", data)

    def test_stored_serial_number_is_unchanged(self):
        # The serial number as the camera sent it, DEL included, selects it.
        result = self.world.run(["-c", "SN\x7f01", "--persistent", "-t", e2e.DEFAULT_TIMEOUT])
        self.assertEqual((result.code, result.stdout), (0, ""), result)
        self.assertTrue(self.cam.get(REG_IF_CONFIG) & IF_PERSISTENT)


if __name__ == "__main__":
    unittest.main()
