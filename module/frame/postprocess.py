#!/usr/bin/env python3
"""Adjusts the C++ file that SWIG generates for _pelkar.

Each rule rewrites one pattern of SWIG's output and states how often it must
match; a rule that matches less often than it must fails the build, so a
change of SWIG's output cannot slip through unnoticed.

usage: postprocess.py <swig output> <adjusted output> [--partial]

--partial: for a module with only part of _pelkar's classes (the tests' peer
module): rules about particular classes may match nothing.
"""
import re
import sys


class Rules:
    def __init__(self, text):
        self.text = text
        self.failures = []

    def sub(self, name, pattern, repl, minimum=1, maximum=None, flags=0, count=0):
        new, n = re.subn(pattern, repl, self.text, count=count, flags=flags)
        if n < minimum or (maximum is not None and n > maximum):
            self.failures.append("%s: %d matches (expected %s%s)" % (
                name, n, minimum, "" if maximum is None else ".." + str(maximum)))
        self.text = new
        return n


def unpack_call(m):
    name, low, high, rest = m.group(1), int(m.group(2)), int(m.group(3)), m.group(4)
    if low != high:
        raise SystemExit("postprocess: %s unpacks %d..%d arguments" % (name, low, high))
    return 'pelkar_frame::unpack(args, "%s:%s", %d%s)' % ("O" * low, name, low, rest)


def deleter_table(text):
    """One entry per delete_<Class> wrapper: the type it deletes."""
    entries = []
    for m in re.finditer(r"SWIGINTERN PyObject \*_wrap_(delete_\w+)\(PyObject \*self, PyObject \*args\) \{(.*?)\n\}\n",
                         text, re.S):
        t = re.search(r"SWIG_ConvertPtrAndOwnHeld\(\w+, obj0, &argp1, (SWIGTYPE_\w+), ", m.group(2))
        if not t:
            raise SystemExit("postprocess: %s converts no typed object" % m.group(1))
        entries.append("    {&%s, _wrap_%s},\n" % (t.group(1), m.group(1)))
    if not entries:
        raise SystemExit("postprocess: no delete_ wrappers found")
    return (
        "\nnamespace pelkar_frame {\n"
        "// delete_<Class> of each type, for owning pointer objects whose class\n"
        "// has no registered destroy function.\n"
        "struct Deleter { swig_type_info **type; PyCFunction function; };\n"
        "static Deleter const deleters[] = {\n" + "".join(entries) + "    {0, 0}\n};\n"
        "// Each type found once by the walk over the table, then in one probe\n"
        "// (a type descriptor always stands for the same type; the interpreter\n"
        "// lock is held).\n"
        "PyCFunction deleter_of(swig_type_info *type) {\n"
        "    static PointerMap<PyCFunction> &found = *new PointerMap<PyCFunction>();  // never destroyed\n"
        "    if (PyCFunction *known = found.find(type))\n"
        "        return *known;\n"
        "    for (Deleter const *d = deleters; d->type; ++d)\n"
        "        if (*d->type == type) {\n"
        "            try {\n"
        "                found.set(type, d->function);\n"
        "            } catch (...) {\n"
        "            }\n"
        "            return d->function;\n"
        "        }\n"
        "    return 0;\n"
        "}\n"
        "}  // namespace pelkar_frame\n")


WRAPPER = re.compile(r"(SWIGINTERN PyObject \*_wrap_(\w+)\(PyObject \*self, PyObject \*args\) \{\n)(.*?\n)(\}\n)", re.S)
CONVERSION = re.compile(r"\bSWIG_ConvertPtr(AndOwn)?\((obj\d+), ")
# A conversion left without a holder (a dispatcher's test of argv[i] uses
# no pointer).
UNHELD = re.compile(r"\bSWIG_(?:Python_)?ConvertPtr(?:AndOwn)?\((?!argv\[)")


def hold_conversions(text):
    """Each wrapper of `text` converting its arguments into holders of its
    own, declared first (every exit then gives them back). Returns the new
    text and the count of conversions rewritten; fails on a conversion of
    another form."""
    count = [0]

    def wrapper(m):
        names = []

        def conversion(c):
            name = "pelkar_held_" + c.group(2)
            if name in names:
                raise SystemExit("postprocess: _wrap_%s converts %s twice" % (m.group(2), c.group(2)))
            names.append(name)
            return "SWIG_ConvertPtr%sHeld(%s, %s, " % (c.group(1) or "", name, c.group(2))

        body = CONVERSION.sub(conversion, m.group(3))
        if UNHELD.search(body):
            raise SystemExit("postprocess: _wrap_%s converts an argument without a holder" % m.group(2))
        count[0] += len(names)
        return m.group(1) + "".join("  pelkar_frame::HeldThis %s;\n" % n for n in names) + body + m.group(4)

    return WRAPPER.sub(wrapper, text), count[0]


# Where a wrapper's arguments are all converted: the start of each check
# typemap (lifetime.i).
CONVERTED_MARK = re.compile(r"^ *%s *\n" % re.escape("/* pelkar: arguments converted */"), re.M)
HELD_CONVERSION = re.compile(r"^ *(\w+) = SWIG_ConvertPtr(?:AndOwn)?Held\((pelkar_held_obj\d+), obj\d+, &(\w+) *,[^\n]*\n",
                             re.M)
ANY_HELD_CONVERSION = re.compile(r"\bSWIG_ConvertPtr(?:AndOwn)?Held\(")
UNPACKED = re.compile(r"^  PyObject \* obj(\d+) = 0 ;", re.M)


def refusals(text):
    """The `if (...) { ... }` blocks at the start of `text` (what follows a
    conversion): [(condition, body lines)]."""
    blocks = []
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        m = re.match(r"( *)if \((.*)\) \{ *$", lines[i])
        if not m:
            break
        end = i + 1
        while end < len(lines) and not re.match(m.group(1) + r"\}", lines[end]):
            end += 1
        blocks.append((m.group(2), lines[i + 1:end]))
        if end >= len(lines) or "else" in lines[end]:
            break
        i = end + 1
    return blocks


def refusal_of(wrapper, body, conversion):
    """The statements by which `conversion` (a HELD_CONVERSION match) refuses
    a null object: those of its null test; for an argument that takes null
    (a plain pointer), those of its type test as a TypeError."""
    result, pointer = conversion.group(1), conversion.group(3)
    blocks = refusals(body[conversion.end():])
    for condition, lines in blocks:
        if re.search(r"!%s\b" % re.escape(pointer), condition):
            return lines
    for condition, lines in blocks:
        if re.search(r"!SWIG_IsOK\(%s\)" % re.escape(result), condition):
            return [line.replace("SWIG_ArgError(%s)" % result, "SWIG_TypeError") for line in lines]
    raise SystemExit("postprocess: _wrap_%s: no refusal found after the conversion of %s" % (wrapper, pointer))


def recheck_arguments(text):
    """Each wrapper of `text` that converts more than one argument checks its
    object arguments again where its arguments are all converted (the first
    mark of its check typemaps): one refused as a destroyed object is when a
    deletion meanwhile (close_epoch changed) left its pointer object pointing
    elsewhere. Returns the new text and the count of wrappers that check;
    fails on a wrapper that needs the check and has no mark."""
    count = [0]

    def wrapper(m):
        name, body = m.group(2), m.group(3)
        conversions = list(HELD_CONVERSION.finditer(body))
        if len(conversions) != len(ANY_HELD_CONVERSION.findall(body)):
            raise SystemExit("postprocess: _wrap_%s converts an argument in a form that cannot be checked again" % name)
        unpacked = len(UNPACKED.findall(body))
        mark = CONVERTED_MARK.search(body)
        if not conversions or unpacked < 2:
            return m.group(0)
        if not mark:
            raise SystemExit("postprocess: _wrap_%s converts an argument after an object argument and checks it "
                             "nowhere again (no check typemap with the mark of lifetime.i)" % name)
        indent = re.match(r" *", mark.group(0)).group(0)
        checks = ["%sif (pelkar_frame::close_epoch != pelkar_epoch) {\n" % indent]
        for c in conversions:
            lines = refusal_of(name, body, c)
            least = min(len(line) - len(line.lstrip()) for line in lines if line.strip())
            checks.append("%s  if (!pelkar_frame::argument_still_there(%s.ref, %s)) {\n" % (indent, c.group(2), c.group(3)))
            checks.extend("%s    %s\n" % (indent, line[least:].rstrip()) for line in lines if line.strip())
            checks.append("%s  }\n" % indent)
        checks.append("%s}\n" % indent)
        body = body[:mark.start()] + "".join(checks) + body[mark.end():]
        count[0] += 1
        # The count of deletions as the wrapper begins, declared first.
        return m.group(1) + "  unsigned long pelkar_epoch = pelkar_frame::close_epoch;\n" + body + m.group(4)

    text = WRAPPER.sub(wrapper, text)
    return CONVERTED_MARK.sub("", text), count[0]


def main():
    source, target = sys.argv[1], sys.argv[2]
    partial = "--partial" in sys.argv[3:]
    whole = 0 if partial else 1
    with open(source) as f:
        r = Rules(f.read())

    # Arguments are unpacked with the format "O...O:<name>": the tuple's size
    # is checked directly, and a wrong count gets the interpreter's message.
    r.sub("unpack", r'PyArg_UnpackTuple\(args, "(\w+)", (\d+), (\d+)((?:, &obj\d+)*)\)', unpack_call)

    # Registration takes a tuple, "O:swigregister".
    r.sub("swigregister unpack", r'SWIG_Python_UnpackTuple\(args, "swigregister", 1, 1, &obj\)',
          'pelkar_frame::unpack(args, "O:swigregister", 1, &obj)')
    r.sub("swigregister flag", r'(\{ "\w+_swigregister", \w+_swigregister, )METH_O(, NULL\})', r"\1METH_VARARGS\2")

    # The table has no <Class>_swiginit entries.
    r.sub("swiginit entries", r'\n\t \{ "\w+_swiginit", \w+_swiginit, METH_VARARGS, NULL\},', "")

    # SWIG_PyInstanceMethod_New is the first entry of the table.
    r.sub("instance method entry", r"(static PyMethodDef SwigMethods\[\] = \{\n)",
          r'\1\t { "SWIG_PyInstanceMethod_New", pelkar_frame::instance_method_new, METH_O, NULL},\n',
          maximum=1)

    # A failed overload dispatch raises NotImplementedError.
    r.sub("overload error", r'\n  SWIG_Python_RaiseOrModifyTypeError\("Wrong number or type of arguments for overloaded function',
          '\n  pelkar_frame::overload_error("Wrong number or type of arguments for overloaded function')

    # Owning pointer objects register their object as made by the module,
    # together with the pointer object that owns it.
    r.sub("owned objects declaration",
          r"(SWIGRUNTIME PyObject \*\nSWIG_Python_NewPointerObj\(PyObject \*self, void \*ptr, swig_type_info \*type, int flags\) \{\n)",
          r"namespace pelkar_frame { void owned_add(void *object, PyObject *owner); }\n\1",
          maximum=1)
    r.sub("owned objects",
          r"(\n  robj = SwigPyObject_New\(ptr, type, own\);\n)",
          r"\1  if (robj && own)\n    pelkar_frame::owned_add(ptr, robj);\n",
          maximum=1)

    # Errors are set with the interpreter lock that the caller holds: SWIG's
    # helpers would take it once more through PyGILState_Ensure, which hangs
    # in a sub-interpreter. (Library threads entering Python take the lock in
    # the directors, not here.)
    r.sub("set error object",
          r"(SWIGINTERN void \nSWIG_Python_SetErrorObj\(PyObject \*errtype, PyObject \*obj\) \{\n)"
          r"  SWIG_PYTHON_THREAD_BEGIN_BLOCK; \n(  PyErr_SetObject\(errtype, obj\);\n  Py_DECREF\(obj\);\n)"
          r"  SWIG_PYTHON_THREAD_END_BLOCK;\n",
          r"\1\2", maximum=1)
    r.sub("set error message",
          r"(SWIGINTERN void \nSWIG_Python_SetErrorMsg\(PyObject \*errtype, const char \*msg\) \{\n)"
          r"  SWIG_PYTHON_THREAD_BEGIN_BLOCK;\n(  PyErr_SetString\(errtype, msg\);\n)"
          r"  SWIG_PYTHON_THREAD_END_BLOCK;\n",
          r"\1\2", maximum=1)

    # Only a built-in function can be called directly as the destroy
    # function of a class; any other callable (a Python function, a callable
    # object) is called the ordinary way with a non-owning pointer object.
    r.sub("destroy function kind",
          r"\n      data->delargs = !\(PyCFunction_GET_FLAGS\(data->destroy\) & METH_O\);\n",
          "\n      data->delargs = !(PyCFunction_Check(data->destroy) && (PyCFunction_GET_FLAGS(data->destroy) & METH_O));\n",
          maximum=1)
    r.sub("destroy function call",
          r"\n      if \(data->delargs\) \{\n(        /\* we need to create a temporary object to carry the destroy operation \*/\n)",
          r"\n      if (data->delargs || !PyCFunction_Check(destroy)) {\n\1",
          maximum=1)

    # An owning pointer object that dies marks its object for delete_<Class>;
    # without a registered destroy function it uses the type's delete_<Class>.
    r.sub("dying object",
          r"(SWIGRUNTIME void\nSwigPyObject_dealloc\(PyObject \*v\)\n)",
          r"namespace pelkar_frame {\nvoid *dying_swap(void *object);\nPyCFunction deleter_of(swig_type_info *type);\n"
          r"void pointer_gone(SwigPyObject *pointer);\n}\n\1",
          maximum=1)
    r.sub("dying object call",
          r"        if \(tmp\) \{\n          res = SWIG_Python_CallFunctor\(destroy, tmp\);\n",
          "        if (tmp) {\n          void *saved = pelkar_frame::dying_swap(sobj->ptr);\n"
          "          res = SWIG_Python_CallFunctor(destroy, tmp);\n"
          "          pelkar_frame::dying_swap(saved);\n",
          maximum=1)
    r.sub("no destroy function",
          r"#if !defined\(SWIG_PYTHON_SILENT_MEMLEAK\)\n    else \{\n      const char \*name = SWIG_TypePrettyName\(ty\);\n"
          r"      printf\(\"swig/python detected a memory leak of type '%s', no destructor found.\\n\", \(name \? name : \"unknown\"\)\);\n    \}\n#endif\n",
          "    else {\n"
          "      PyCFunction deleter = pelkar_frame::deleter_of(ty);\n"
          "      PyObject *tmp = deleter ? SwigPyObject_New(sobj->ptr, ty, 0) : 0;\n"
          "      PyObject *targs = tmp ? PyTuple_Pack(1, tmp) : 0;\n"
          "      if (targs) {\n"
          "        PyObject *type = NULL, *value = NULL, *traceback = NULL;\n"
          "        PyErr_Fetch(&type, &value, &traceback);\n"
          "        void *saved = pelkar_frame::dying_swap(sobj->ptr);\n"
          "        PyObject *res = deleter(NULL, targs);\n"
          "        pelkar_frame::dying_swap(saved);\n"
          "        if (!res)\n          PyErr_WriteUnraisable(tmp);\n"
          "        Py_XDECREF(res);\n"
          "        PyErr_Restore(type, value, traceback);\n"
          "      }\n"
          "      Py_XDECREF(targs);\n"
          "      Py_XDECREF(tmp);\n"
          "    }\n",
          maximum=1)

    # A pointer object that goes away no longer counts as its object's owner
    # (a borrowed one, which left its region on entry, never did).
    r.sub("owner gone",
          r"(SwigPyObject_dealloc\(PyObject \*v\)\n\{\n(?:.*\n)*?)(  Py_XDECREF\(next\);\n#ifdef SWIGPYTHON_BUILTIN\n)",
          r"\1  if (!recorded)\n    pelkar_frame::pointer_gone(sobj);\n\2",
          maximum=1)

    # disown_<Class> takes its reference with the interpreter lock held.
    directors = len(re.findall(r"SWIGINTERN PyObject \*_wrap_disown_\w+\(PyObject \*self, PyObject \*args\) \{", r.text))
    # ... and only while the director's Python object lives (a director can
    # outlive it: see callbacks.i).
    r.sub("disown lock",
          r"(SWIGINTERN PyObject \*_wrap_disown_\w+\(PyObject \*self, PyObject \*args\) \{\n(?:.*\n)*?)"
          r"  \{\n    SWIG_PYTHON_THREAD_BEGIN_ALLOW;\n    \{\n      Swig::Director \*director = SWIG_DIRECTOR_CAST\(arg1\);\n"
          r"      if \(director\) director->swig_disown\(\);\n    \}\n    \n?    SWIG_PYTHON_THREAD_END_ALLOW;\n  \}\n",
          r"\1  {\n    Swig::Director *director = SWIG_DIRECTOR_CAST(arg1);\n"
          r"    if (director && pelkar_callbacks::self_alive(director)) director->swig_disown();\n  }\n",
          minimum=directors, maximum=directors)

    # A disowned director drops its Python object's reference without
    # throwing, and not at all once the interpreter is going away.
    r.sub("director reference drop",
          r"(    void swig_decref\(\) const \{\n      if \(swig_disown_flag\) \{\n)"
          r"        SWIG_PYTHON_THREAD_BEGIN_BLOCK;\n        Py_DECREF\(swig_self\);\n        SWIG_PYTHON_THREAD_END_BLOCK;\n",
          r"\1        pelkar_callbacks::release_self(swig_self);\n",
          minimum=min(directors, 1), maximum=1)

    # The Python method of a director's call (see call_method).
    r.sub("director call",
          r"swig::SwigVar_PyObject result = PyObject_CallMethodObjArgs\(swig_get_self\(\), \(PyObject \*\) swig_method_name ,\(PyObject \*\)obj0, NULL\);",
          "swig::SwigVar_PyObject result = pelkar_callbacks::call_method(swig_get_self(), (PyObject *) swig_method_name, (PyObject *)obj0);",
          minimum=directors, maximum=directors)

    # A pointer object carries its place among the recorded pointer objects
    # (runtime/regions.h, Records) in the padding after its own flag: the
    # layout that other modules see does not change.
    r.sub("record mark",
          r"(\ntypedef struct \{\n  PyObject_HEAD\n  void \*ptr;\n  swig_type_info \*ty;\n  int own;\n)"
          r"(  PyObject \*next;\n#ifdef SWIGPYTHON_BUILTIN\n  PyObject \*dict;\n#endif\n\} SwigPyObject;\n)",
          "\n#include <cstddef>\\1  int pelkar_record;\n\\2"
          "static_assert(offsetof(SwigPyObject, next) == offsetof(SwigPyObject, own) + sizeof(void *),\n"
          "              \"the record mark lies in the padding after own\");\n",
          maximum=1)
    r.sub("record mark made",
          r"(\n    sobj->own  = own;\n    sobj->next = 0;\n)",
          r"\1    sobj->pelkar_record = 0;\n",
          maximum=1)
    r.sub("record mark made (built-in)",
          r"(\n      newobj->own = own;\n      newobj->next = 0;\n)",
          r"\1      newobj->pelkar_record = 0;\n",
          maximum=1)

    # Borrowed pointer objects are recorded with their owner when made and
    # forgotten when they die (runtime/regions.h, "Borrowed proxies and
    # their owners").
    r.sub("borrowed objects declaration",
          r"(SWIGRUNTIME PyObject \*\nSWIG_Python_NewPointerObj\(PyObject \*self, void \*ptr, swig_type_info \*type, int flags\) \{\n)",
          r"namespace pelkar_frame { void borrowed_add(SwigPyObject *sobj); }\n\1",
          maximum=1)
    r.sub("borrowed objects",
          r"(\n  robj = SwigPyObject_New\(ptr, type, own\);\n)",
          r"\1  if (robj && !own)\n    pelkar_frame::borrowed_add((SwigPyObject *)robj);\n",
          maximum=1)
    r.sub("borrowed objects die",
          r"(SWIGRUNTIME void\nSwigPyObject_dealloc\(PyObject \*v\)\n\{\n  SwigPyObject \*sobj = \(SwigPyObject \*\) v;\n"
          r"  PyObject \*next = sobj->next;\n)",
          r"namespace pelkar_frame { bool borrowed_forget(SwigPyObject *sobj); }\n\1"
          r"  bool recorded = pelkar_frame::borrowed_forget(sobj);\n",
          maximum=1)

    # A director records itself, with its Python object, when it is made
    # (callbacks.i: calls are admitted without reading the director).
    r.sub("director born",
          r"(\nSwigDirector_(\w+)::SwigDirector_\2\(PyObject \*self\): Pelkar::\2\(\), Swig::Director\(self\) \{\n"
          r"  SWIG_DIRECTOR_RGTR\(\(Pelkar::\2 \*\)this, this\); \n)",
          r"\1  pelkar_callbacks::director_born(static_cast<Swig::Director *>(this), self);\n",
          minimum=directors, maximum=directors)

    # The lookup of a proxy's pointer object (its `this`) holds a reference
    # to what it found for as long as the caller uses it: a `this` that a
    # property makes anew on each read has no other holder. A `this`
    # attribute that leads to another object is followed at most 64 links:
    # a chain that comes back to itself is an argument error, not an endless
    # loop with the interpreter lock held.
    r.sub("this lookup",
          r"SWIGRUNTIME SwigPyObject \*\nSWIG_Python_GetSwigThis\(PyObject \*pyobj\) \n\{\n  PyObject \*obj;\n"
          r"(?:.*\n)*?  return \(SwigPyObject \*\)obj;\n#endif\n\}\n",
          "/* The pointer object of `pyobj` (a pointer object, or a proxy whose `this`\n"
          "   leads to one), as a new reference; null when there is none. */\n"
          "SWIGRUNTIME PyObject *\nSWIG_Python_GetSwigThisRef(PyObject *pyobj)\n{\n"
          "  PyObject *obj = pyobj;\n"
          "  Py_INCREF(obj);\n"
          "  for (int links = 0; links <= 64; ++links) {\n"
          "    if (SwigPyObject_Check(obj))\n"
          "      return obj;\n"
          "    PyObject *next = PyObject_GetAttr(obj, SWIG_This());\n"
          "    Py_DECREF(obj);\n"
          "    if (!next) {\n"
          "      if (PyErr_Occurred()) PyErr_Clear();\n"
          "      return 0;\n"
          "    }\n"
          "    obj = next;\n"
          "  }\n"
          "  Py_DECREF(obj);\n"
          "  return 0;\n"
          "}\n\n"
          "/* The pointer object of `pyobj`; *held is the reference that keeps it\n"
          "   alive, which the caller gives back (Py_XDECREF) once it no longer uses it. */\n"
          "SWIGRUNTIME SwigPyObject *\nSWIG_Python_GetSwigThisHeld(PyObject *pyobj, PyObject **held)\n{\n"
          "  *held = SWIG_Python_GetSwigThisRef(pyobj);\n"
          "  return (SwigPyObject *)*held;\n"
          "}\n\n"
          "/* Only whether `pyobj` has a pointer object: the result is not held, so\n"
          "   it may be compared with null but not used. */\n"
          "SWIGRUNTIME SwigPyObject *\nSWIG_Python_GetSwigThis(PyObject *pyobj)\n{\n"
          "  PyObject *found = SWIG_Python_GetSwigThisRef(pyobj);\n"
          "  Py_XDECREF(found);\n"
          "  return (SwigPyObject *)found;\n"
          "}\n",
          maximum=1)
    r.sub("this lookup: acquire",
          r"(\nSWIG_Python_AcquirePtr\(PyObject \*obj, int own\) \{\n  if \(own == SWIG_POINTER_OWN\) \{\n)"
          r"    SwigPyObject \*sobj = SWIG_Python_GetSwigThis\(obj\);\n    if \(sobj\) \{\n"
          r"      int oldown = sobj->own;\n      sobj->own = own;\n      return oldown;\n    \}\n",
          r"\1    PyObject *held;\n    SwigPyObject *sobj = SWIG_Python_GetSwigThisHeld(obj, &held);\n    if (sobj) {\n"
          r"      int oldown = sobj->own;\n      SWIG_Python_SetOwn(sobj, own);\n      Py_DECREF(held);\n      return oldown;\n    }\n",
          maximum=1)
    # A conversion hands what its lookup found to the caller's holder
    # (`held`), which keeps it until the wrapper returns: the object that a
    # `this` made anew on each read owns lives while the library uses it.
    # Without a holder, the conversion gives it back when it ends (a test
    # that uses no pointer).
    r.sub("this lookup: conversion",
          r"\nSWIG_Python_ConvertPtrAndOwn\(PyObject \*obj, void \*\*ptr, swig_type_info \*ty, int flags, int \*own\) \{\n"
          r"((?:.*\n)*?\n  res = SWIG_ERROR;\n\n)  sobj = SWIG_Python_GetSwigThis\(obj\);\n",
          r"\nSWIG_Python_ConvertPtrAndOwnHeld(PyObject *obj, void **ptr, swig_type_info *ty, int flags, int *own, PyObject **held) {\n"
          r"\1  PyObject *held_this;\n  sobj = SWIG_Python_GetSwigThisHeld(obj, &held_this);\n",
          maximum=1)
    r.sub("this lookup: conversion ends",
          r"(\n      if \(!SWIG_IsOK\(res\) && obj == Py_None\) \{\n(?:.*\n)*?)  return res;\n\}\n",
          r"\1  if (held)\n    *held = held_this;\n  else\n    Py_XDECREF(held_this);\n"
          r"  return res;\n}\n\n"
          r"SWIGRUNTIME int\nSWIG_Python_ConvertPtrAndOwn(PyObject *obj, void **ptr, swig_type_info *ty, int flags, int *own) {\n"
          r"  return SWIG_Python_ConvertPtrAndOwnHeld(obj, ptr, ty, flags, own, 0);\n}\n",
          maximum=1)
    r.sub("this lookup: conversion macros",
          r"(\n#define SWIG_ConvertPtrAndOwn\(obj,pptr,type,flags,own\) +SWIG_Python_ConvertPtrAndOwn\(obj, pptr, type, flags, own\)\n)",
          r"\1/* The same, keeping what the lookup found in `held` (a pelkar_frame::HeldThis). */\n"
          r"#define SWIG_ConvertPtrHeld(held, obj, pptr, type, flags) "
          r"SWIG_Python_ConvertPtrAndOwnHeld(obj, pptr, type, flags, 0, &(held).ref)\n"
          r"#define SWIG_ConvertPtrAndOwnHeld(held, obj, pptr, type, flags, own) "
          r"SWIG_Python_ConvertPtrAndOwnHeld(obj, pptr, type, flags, own, &(held).ref)\n",
          maximum=1)
    r.sub("this lookup: implicit conversion",
          r"(\n          if \(impconv\) \{\n)            SwigPyObject \*iobj = SWIG_Python_GetSwigThis\(impconv\);\n"
          r"((?:.*\n)*?)            Py_DECREF\(impconv\);\n",
          r"\1            PyObject *held_iobj;\n            SwigPyObject *iobj = SWIG_Python_GetSwigThisHeld(impconv, &held_iobj);\n"
          r"\2            Py_XDECREF(held_iobj);\n            Py_DECREF(impconv);\n",
          maximum=1)
    r.sub("this lookup: implicit conversion's own",
          r"(\n              res = )SWIG_Python_ConvertPtrAndOwn(\(\(PyObject\*\)iobj, &vptr, ty, 0, 0)\);\n",
          r"\1SWIG_Python_ConvertPtrAndOwnHeld\2, 0);\n",
          maximum=1)
    r.sub("this lookup: shadow instance",
          r"    SwigPyObject \*sthis = SWIG_Python_GetSwigThis\(obj\[0\]\);\n    if \(sthis\) \{\n"
          r"      Py_DECREF\(SwigPyObject_append\(\(PyObject\*\) sthis, obj\[1\]\)\);\n    \}",
          "    PyObject *held;\n    SwigPyObject *sthis = SWIG_Python_GetSwigThisHeld(obj[0], &held);\n    if (sthis) {\n"
          "      Py_DECREF(SwigPyObject_append((PyObject*) sthis, obj[1]));\n      Py_DECREF(held);\n    }",
          maximum=1)

    # Every wrapper holds, until it returns, the pointer object that the
    # lookup of each of its arguments found (a holder per argument, declared
    # first, so that every exit gives it back).
    r.text, held = hold_conversions(r.text)
    if held < 1:
        r.failures.append("this lookup: held by the wrapper: 0 conversions (expected 1)")

    # Every wrapper that converts more than one argument checks its object
    # arguments again once all are converted: Python code that a later
    # conversion ran may have destroyed one (lifetime.i).
    r.text, rechecked = recheck_arguments(r.text)
    if rechecked < whole:
        r.failures.append("arguments checked again: %d wrappers (expected %d)" % (rechecked, whole))

    # Every owning pointer object holds a reference to the runtime's capsule
    # (the type table that SWIG modules share), taken when it is made and
    # given back when it dies; every change of the owning flag takes or gives
    # back that reference, so that flags set or cleared later keep the count
    # right.
    r.sub("capsule reference with the flag",
          r"(\nstatic PyObject\* Swig_Capsule_global = NULL;\n)",
          r"\1\n/* Sets the owning flag of `sobj`, taking or giving back its reference to\n"
          r"   the runtime's capsule. */\n"
          r"SWIGRUNTIME void\nSWIG_Python_SetOwn(SwigPyObject *sobj, int own)\n{\n"
          r"  int before = sobj->own;\n"
          r"  sobj->own = own;\n"
          r"  if (own == SWIG_POINTER_OWN && before != SWIG_POINTER_OWN)\n"
          r"    Py_XINCREF(Swig_Capsule_global);\n"
          r"  else if (own != SWIG_POINTER_OWN && before == SWIG_POINTER_OWN)\n"
          r"    Py_XDECREF(Swig_Capsule_global);\n"
          r"}\n",
          maximum=1)
    r.sub("capsule reference: disown",
          r"(\nSwigPyObject_disown\(PyObject\* v, PyObject \*SWIGUNUSEDPARM\(args\)\)\n\{\n"
          r"  SwigPyObject \*sobj = \(SwigPyObject \*\)v;\n)  sobj->own = 0;\n",
          r"\1  SWIG_Python_SetOwn(sobj, 0);\n", maximum=1)
    r.sub("capsule reference: acquire",
          r"(\nSwigPyObject_acquire\(PyObject\* v, PyObject \*SWIGUNUSEDPARM\(args\)\)\n\{\n"
          r"  SwigPyObject \*sobj = \(SwigPyObject \*\)v;\n)  sobj->own = SWIG_POINTER_OWN;\n",
          r"\1  SWIG_Python_SetOwn(sobj, SWIG_POINTER_OWN);\n", maximum=1)
    r.sub("capsule reference: conversion",
          r"(\n      if \(flags & SWIG_POINTER_DISOWN\) \{\n)        sobj->own = 0;\n",
          r"\1        SWIG_Python_SetOwn(sobj, 0);\n", maximum=1)
    r.sub("capsule reference: implicit conversion",
          r"(\n                  /\* transfer the ownership to 'ptr' \*/\n)                  iobj->own = 0;\n",
          r"\1                  SWIG_Python_SetOwn(iobj, 0);\n", maximum=1)
    r.sub("capsule reference: director disown",
          r"(\n    static PyObject \*swig_pyobj_disown\(PyObject \*pyobj, PyObject \*SWIGUNUSEDPARM\(args\)\) \{\n"
          r"      SwigPyObject \*sobj = \(SwigPyObject \*\)pyobj;\n)      sobj->own = 0;\n",
          r"\1      SWIG_Python_SetOwn(sobj, 0);\n", minimum=min(directors, 1), maximum=1)

    # Every accepted derived type starts with its base: one converter,
    # identity_cast, serves every entry of the type table.
    casts = re.findall(r"static void \*(_p_\w+To_p_\w+)\(void \*x, int \*SWIGUNUSEDPARM\(newmemory\)\) \{\n"
                       r"    return \(void \*\)\([^\n]*\);\n\}\n", r.text)
    r.sub("cast functions",
          r"static void \*_p_\w+To_p_\w+\(void \*x, int \*SWIGUNUSEDPARM\(newmemory\)\) \{\n"
          r"    return \(void \*\)\([^\n]*\);\n\}\n", "", minimum=whole)
    r.sub("identity cast function", r"(static swig_type_info _swigt__p_\w+ = )",
          "static void *identity_cast(void *x, int *SWIGUNUSEDPARM(newmemory)) { return x; }\n\\1", count=1)
    if casts:
        r.sub("cast entries", r"\b(?:%s)\b" % "|".join(map(re.escape, sorted(set(casts), key=len, reverse=True))),
              "identity_cast", minimum=len(set(casts)))

    # Readable names of the library's iterators: the class first, then its typedef.
    r.sub("iterator readable names",
          r'"(Pelkar::(\w+)::iterator \*)\|(Pelkar::(\2Iterator) \*)"', r'"\3|\1"', minimum=whole)
    # The int pointer lists its typedef names as the original table does.
    r.sub("int readable name", r'"int32_t \*\|int_fast16_t \*\|int_fast32_t \*\|int_least32_t \*\|intptr_t \*\|int \*"',
          '"intptr_t *|int *|int_least32_t *|int_fast32_t *|int32_t *|int_fast16_t *"', minimum=whole, maximum=1)

    if r.failures:
        sys.stderr.write("postprocess: SWIG's output differs from what the module expects:\n  "
                         + "\n  ".join(r.failures) + "\n")
        sys.exit(1)

    r.text += deleter_table(r.text)
    with open(target, "w") as f:
        f.write(r.text)


if __name__ == "__main__":
    main()
