"""The trace class PelkTrace: message functions and their overloads with the
context argument, log file, log callback and severity.

The stand-in journals every trace call ("PelkTrace::Info(m,s,t,<context>)",
the context as a decimal address) and writes each message that passes the
severity as one line, "<Severity>: <message>[; <second>; <third>]", to the
log file and, on the library's callback thread, to the log callback."""
import ctypes
import os
import sys
import tempfile
import threading

from support import pk, sim, classes, new, Recorder, TestCase

_c = ctypes
sim.lib.pelkarsim_trace_from_thread.argtypes = [_c.c_int, _c.c_char_p]
sim.lib.pelkarsim_trace_from_thread.restype = None


def journal():
    """The trace calls journalled since the last call."""
    return [e for e in sim.journal() if e.startswith("PelkTrace::")]


def prototypes(op):
    return ["Pelkar::PelkTrace::%s(Pelkar::PelkString const &) const" % op,
            "Pelkar::PelkTrace::%s(Pelkar::PelkString const &,Pelkar::PelkString const &,"
            "Pelkar::PelkString const &,void *) const" % op,
            "Pelkar::PelkTrace::%s(Pelkar::PelkString const &,Pelkar::PelkString const &,"
            "Pelkar::PelkString const &) const" % op]


OPS = ("Info", "Warning", "Error")


class Lines(Recorder):
    """Mixin of a log-callback director that records the lines it receives."""

    def setup_lines(self):
        self.this = pk.new_PelkTraceCallback(self)
        self.setup_recorder()

    def LogCallback(self, message):
        self.record(message)


class TraceTestCase(TestCase):
    def setUp(self):
        TestCase.setUp(self)
        self.trace = new("PelkTrace")
        base = classes["PelkTraceCallback"]

        class Receiver(Lines, base):
            def __init__(self):
                self.setup_lines()

        self.Receiver = Receiver
        journal()

    def enable(self, receiver):
        pk.PelkTrace_EnableLogCallback(self.trace, receiver)
        self.addCleanup(pk.PelkTrace_DisableLogCallback, self.trace)


class MessageFormsTest(TraceTestCase):
    def test_forms_and_context(self):
        cam = new("Cam")
        for op in OPS:
            fn, fn_number = getattr(pk, "PelkTrace_" + op), getattr(pk, "PelkTrace__" + op)
            for args, logged in (
                    (("m",), "PelkTrace::%s(m)" % op),
                    (("m", "s", "t"), "PelkTrace::%s(m,s,t,0)" % op),
                    (("m", "s", "t", None), "PelkTrace::%s(m,s,t,%d)" % (op, id(None))),
                    (("m", "s", "t", cam), "PelkTrace::%s(m,s,t,%d)" % (op, id(cam))),
                    (("m", "s", "t", cam.this), "PelkTrace::%s(m,s,t,%d)" % (op, id(cam.this))),
            ):
                with self.subTest(fn=fn.__name__, args=args):
                    self.assertIsNone(fn(self.trace, *args))
                    self.assertEqual(journal(), [logged])
            for number in (0, id(cam), 2 ** 64 - 1, 12345):
                with self.subTest(fn=fn_number.__name__, number=number):
                    self.assertIsNone(fn_number(self.trace, "m", b"s", b"t\x00cut", number))
                    self.assertEqual(journal(), ["PelkTrace::%s(m,s,t,%d)" % (op, number)])

    def test_context_object_is_not_kept(self):
        context = object.__new__(classes["Cam"])
        context.this = pk.new_Cam()
        before = sys.getrefcount(context)
        pk.PelkTrace_Info(self.trace, "m", "s", "t", context)
        self.assertEqual(sys.getrefcount(context), before)

    def test_dispatch_failures(self):
        for op in OPS:
            name = "PelkTrace_" + op
            fn = getattr(pk, name)
            for args in ((self.trace, b"m"), (self.trace, "m", "s", "t", 5), (self.trace, "m", "s", "t", object()),
                         (self.trace, "m", "s"), (self.trace, "m", "s", "t", None, None), (self.trace,),
                         (new("Cam"), "m"), (self.trace, "m", b"s", "t")):
                with self.subTest(fn=name, args=args[1:]):
                    self.assertOverloadError(name, prototypes(op), fn, *args)
        self.assertEqual(journal(), [])

    def test_argument_errors(self):
        self.assertRaisesMessage(ValueError, "Expected a string", pk.PelkTrace_Info, self.trace, None)
        self.assertRaisesMessage(ValueError, "Expected a string", pk.PelkTrace_Warning, self.trace, "m", None, "t")
        self.assertRaisesMessage(ValueError, "Expected a string", pk.PelkTrace__Error, self.trace, "m", "s", 3, 0)
        self.assertRaises(UnicodeEncodeError, pk.PelkTrace_Info, self.trace, "\udc80")
        for op in OPS:
            name = "PelkTrace__" + op
            fn = getattr(pk, name)
            for number, exc in ((-1, OverflowError), (2 ** 64, OverflowError), (1.5, TypeError), ("1", TypeError)):
                with self.subTest(fn=name, number=number):
                    self.assertRaisesMessage(exc, "in method '%s', argument 5 of type 'size_t'" % name, fn,
                                             self.trace, "m", "s", "t", number)
            self.assertRaisesMessage(TypeError, "in method '%s', argument 1 of type 'Pelkar::PelkTrace *'" % name,
                                     fn, new("Cam"), "m", "s", "t", 0)
        for name, args in (("PelkTrace_EnableLogfile", ("x",)), ("PelkTrace_DisableLogfile", ()),
                           ("PelkTrace_DisableLogCallback", ()), ("PelkTrace_SetSeverity", (1,))):
            self.assertRaisesMessage(TypeError, "in method '%s', argument 1 of type 'Pelkar::PelkTrace const *'"
                                     % name, getattr(pk, name), None, *args)
        self.assertRaisesMessage(TypeError, "in method 'delete_PelkTrace', argument 1 of type 'Pelkar::PelkTrace *'",
                                 pk.delete_PelkTrace, new("Cam"))
        self.assertEqual(journal(), [])

    def test_library_exception(self):
        sim.fail("PelkTrace::Warning", sim.FileAccessException, "disk full")
        with self.assertRaises(classes["FileAccessException"]) as cm:
            pk.PelkTrace_Warning(self.trace, "m")
        self.assertEqual(pk.PelkException_GetDescription(cm.exception), "disk full")

    def test_lifetime(self):
        created, alive = sim.created("PelkTrace"), sim.alive("PelkTrace")
        t = pk.new_PelkTrace()
        self.assertEqual(type(t).__name__, "SwigPyObject")
        self.assertTrue(t.own())
        self.assertEqual(sim.created("PelkTrace"), created + 1)
        self.assertIsNone(pk.delete_PelkTrace(t))
        self.assertIsNone(pk.delete_PelkTrace(None))
        self.assertEqual(sim.alive("PelkTrace"), alive)
        sim.fail("PelkTrace::PelkTrace", sim.NoAccessException, "no trace")
        with self.assertRaises(classes["NoAccessException"]) as cm:
            pk.new_PelkTrace()
        self.assertEqual(pk.PelkException_GetDescription(cm.exception), "no trace")
        self.assertEqual(sim.created("PelkTrace"), created + 1)


class SeverityTest(TraceTestCase):
    def test_values_are_passed_unchecked(self):
        for value, logged in ((pk.PelkTraceSeverity_Error, 3), (7, 7), (True, 1), (-5, -5), (2 ** 31 - 1, 2 ** 31 - 1)):
            with self.subTest(value=value):
                self.assertIsNone(pk.PelkTrace_SetSeverity(self.trace, value))
                self.assertEqual(journal(), ["PelkTrace::SetSeverity(%d)" % logged])
        for value, exc in (("1", TypeError), (1.0, TypeError), (2 ** 31, OverflowError), (-2 ** 31 - 1, OverflowError)):
            with self.subTest(value=value):
                self.assertRaisesMessage(exc, "in method 'PelkTrace_SetSeverity', argument 2 of type "
                                         "'Pelkar::PelkTraceSeverity'", pk.PelkTrace_SetSeverity, self.trace, value)

    def test_constants(self):
        self.assertEqual([pk.PelkTraceSeverity_All, pk.PelkTraceSeverity_Info, pk.PelkTraceSeverity_Warning,
                          pk.PelkTraceSeverity_Error], [0, 1, 2, 3])


class LogCallbackTest(TraceTestCase):
    def write_all(self):
        pk.PelkTrace_Info(self.trace, "i")
        pk.PelkTrace_Warning(self.trace, "w", "2", "3")
        pk.PelkTrace__Error(self.trace, "e", "", "", 0)

    def test_messages_reach_the_callback_by_severity(self):
        for severity, expected in (
                (pk.PelkTraceSeverity_All, ["Info: i", "Warning: w; 2; 3", "Error: e; ; "]),
                (pk.PelkTraceSeverity_Info, ["Info: i", "Warning: w; 2; 3", "Error: e; ; "]),
                (pk.PelkTraceSeverity_Warning, ["Warning: w; 2; 3", "Error: e; ; "]),
                (pk.PelkTraceSeverity_Error, ["Error: e; ; "]),
                (7, []),
        ):
            with self.subTest(severity=severity):
                receiver = self.Receiver()
                pk.PelkTrace_SetSeverity(self.trace, severity)
                pk.PelkTrace_EnableLogCallback(self.trace, receiver)
                self.write_all()
                pk.PelkTrace_DisableLogCallback(self.trace)
                # Disable returns once every line written while enabled has arrived.
                self.assertEqual(receiver.received, expected)
                self.assertNotIn(threading.current_thread().ident, receiver.threads)

    def test_message_from_a_library_thread(self):
        receiver = self.Receiver()
        self.enable(receiver)
        sim.lib.pelkarsim_trace_from_thread(3, b"from the library")
        self.assertEqual(receiver.wait_for(1), ["Error: from the library"])

    def test_callback_trouble_does_not_stop_delivery(self):
        base = classes["PelkTraceCallback"]

        class Failing(Lines, base):
            def __init__(self):
                self.setup_lines()

            def LogCallback(self, message):
                Lines.LogCallback(self, message)
                if message == "Info: boom":
                    raise RuntimeError("callback failed")

        receiver = Failing()
        self.enable(receiver)
        pk.PelkTrace_Info(self.trace, "boom")
        pk.PelkTrace__Info(self.trace, b"\xff", b"", b"", 0)  # not UTF-8: the method is not called
        pk.PelkTrace_Info(self.trace, "after")
        pk.PelkTrace_DisableLogCallback(self.trace)
        self.assertEqual(receiver.received, ["Info: boom", "Info: after"])

    def test_callback_may_write_and_disable_from_inside(self):
        base = classes["PelkTraceCallback"]
        trace = self.trace

        class Echo(Lines, base):
            def __init__(self):
                self.setup_lines()

            def LogCallback(self, message):
                Lines.LogCallback(self, message)
                if message == "Info: first":
                    pk.PelkTrace_Info(trace, "second")
                else:
                    pk.PelkTrace_DisableLogCallback(trace)

        receiver = Echo()
        self.enable(receiver)
        pk.PelkTrace_Info(self.trace, "first")
        self.assertEqual(receiver.wait_for(2), ["Info: first", "Info: second"])

    def test_enable_takes_no_reference_and_checks_its_argument(self):
        receiver = self.Receiver()
        before = sys.getrefcount(receiver)
        self.enable(receiver)
        self.assertEqual(sys.getrefcount(receiver), before)
        self.assertRaisesMessage(ValueError, "invalid null reference in method 'PelkTrace_EnableLogCallback', "
                                 "argument 2 of type 'Pelkar::PelkTraceCallback const &'",
                                 pk.PelkTrace_EnableLogCallback, self.trace, None)
        self.assertRaisesMessage(TypeError, "in method 'PelkTrace_EnableLogCallback', argument 2 of type "
                                 "'Pelkar::PelkTraceCallback const &'",
                                 pk.PelkTrace_EnableLogCallback, self.trace, self.trace)

    def test_plain_library_callback(self):
        plain = pk.new_PelkTraceCallback(None)
        pk.PelkTrace_EnableLogCallback(self.trace, plain)
        pk.PelkTrace_Info(self.trace, "m")
        pk.PelkTrace_DisableLogCallback(self.trace)


class LogFileTest(TraceTestCase):
    def test_lines_go_to_the_log_file(self):
        folder = tempfile.mkdtemp(prefix="pelkar-trace-%d-" % os.getpid())
        path = os.path.join(folder, "trace.log")
        try:
            self.assertIsNone(pk.PelkTrace_EnableLogfile(self.trace, path))
            pk.PelkTrace_SetSeverity(self.trace, pk.PelkTraceSeverity_Warning)
            pk.PelkTrace_Info(self.trace, "hidden")
            pk.PelkTrace_Warning(self.trace, "w")
            pk.PelkTrace_Error(self.trace, "e", "x", "y")
            self.assertIsNone(pk.PelkTrace_DisableLogfile(self.trace))
            pk.PelkTrace_Error(self.trace, "after")
            with open(path) as f:
                self.assertEqual(f.read(), "Warning: w\nError: e; x; y\n")
            self.assertIn("PelkTrace::EnableLogfile(%s)" % path, journal())
        finally:
            pk.PelkTrace_DisableLogfile(self.trace)
            if os.path.exists(path):
                os.remove(path)
            os.rmdir(folder)

    def test_unwritable_log_file(self):
        with self.assertRaises(classes["FileAccessException"]):
            pk.PelkTrace_EnableLogfile(self.trace, "/nonexistent-%d/trace.log" % os.getpid())
        self.assertRaisesMessage(ValueError, "Expected a string", pk.PelkTrace_EnableLogfile, self.trace, 5)
