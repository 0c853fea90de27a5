"""Objects of every class of the module, for sweeps over all classes: new
objects of each class that has delete_<Class>, deleted proxies, and the
methods of a class with the argument tuples that reach their object
conversion."""
import itertools

from support import BASES, class_names, classes, pk, proxy

CALLBACKS = {"PelkImageCallback": "_ImageCallback", "PelkEventCallback": "EventCallback",
             "PelkTraceCallback": "LogCallback"}


def deletable_classes():
    """Every class with delete_<Class>, sorted."""
    return sorted(n for n in class_names() if hasattr(pk, "delete_" + n))


def _constructor_arguments(name):
    """Argument tuples to try with new_<name>, in order."""
    special = {
        "Iterator": [(pk.new_FeatureListIterator(), pk.new_FeatureListIterator())],
        "CamInfoIterator": [(pk.new_CamInfoListIterator(), pk.new_CamInfoListIterator())],
    }
    return special.get(name, []) + [(), (None,), ("text",), (None, "Gain")]


def make(name, director=False):
    """A new owned object of class `name` as an instance of its registered
    class; for the callback classes with director=True, a director bound to
    that instance."""
    if director:
        obj = classes[name].__new__(classes[name])
        obj.this = getattr(pk, "new_" + name)(obj)
        return obj
    if name == "FeatureAccess":
        camera = pk.new_CamBase()
        obj = proxy(name, pk.new_FeatureAccess(camera))
        obj.camera = camera  # the feature set refers to its camera
        return obj
    for args in _constructor_arguments(name):
        try:
            return proxy(name, getattr(pk, "new_" + name)(*args))
        except (TypeError, ValueError, NotImplementedError):
            continue
    raise AssertionError("no way to make a %s" % name)


def every_object():
    """(label, object): a new owned object of every class with delete_<Class>,
    the callback classes once more as directors."""
    result = []
    for name in deletable_classes():
        result.append((name, make(name)))
        if name in CALLBACKS:
            result.append((name + " director", make(name, director=True)))
    return result


def deleted_proxies():
    """(label, proxy): every object of every_object(), deleted with its
    class's delete_<Class>."""
    result = []
    for label, obj in every_object():
        name = label.split()[0]
        getattr(pk, "delete_" + name)(obj)
        result.append((label, obj))
    return result


def live_iterators(camera):
    """(label, proxy): proxies of the camera list and of the iterator classes;
    `camera`, connected, gives the feature list (keep it alive as long as
    these proxies)."""
    features = pk.CamBase_GetFeatureList(camera)
    cameras = pk.CamInfoList_Get()
    return [
        ("CamInfoList", cameras),
        ("CamInfoIterator", pk.CamInfoList___iter__(cameras)),
        ("CamInfoListIterator", pk.new_CamInfoListIterator()),
        ("CamInfoStopIterator", pk.new_CamInfoStopIterator()),
        ("Iterator", pk.FeatureList___iter__(features)),
        ("FeatureListIterator", pk.new_FeatureListIterator()),
        ("StopIterator", pk.new_StopIterator()),
    ]


def class_chain(name):
    """`name` and its bases, nearest first."""
    chain = [name]
    while BASES.get(chain[-1]) and hasattr(pk, BASES[chain[-1]] + "_swigregister"):
        chain.append(BASES[chain[-1]])
    return chain


def object_types(name):
    """The texts of argument 1 in the argument errors of a method of `name`."""
    types = []
    for cls in class_chain(name):
        qualified = cls if cls in ("Iterator", "StopIterator", "CamInfoIterator", "CamInfoStopIterator") \
            else "Pelkar::" + cls
        types += [qualified + " *", qualified + " const *"]
    return types


def _candidate_calls():
    """Argument tuples after argument 1: None passes the dispatcher's test of
    objects, strings and bool, 0 that of numbers."""
    for count in range(5):
        for rest in itertools.product((None, 0), repeat=count):
            yield rest


_probed = {}


def object_error_call(function_name):
    """For a function whose argument 1 is the object of a method: (rest,
    message), where `f(None or a foreign object, *rest)` fails with the
    TypeError of argument 1 and the message names the object's type; None
    when no argument tuple does that (not a method)."""
    if function_name in _probed:
        return _probed[function_name]
    fn = getattr(pk, function_name)
    found = None
    prefix = "in method '%s', argument 1 of type '" % function_name
    for probe in (None, object()):
        for rest in _candidate_calls():
            try:
                fn(probe, *rest)
            except TypeError as e:
                if str(e).startswith(prefix):
                    found = (rest, str(e))
                    break
            except Exception:
                pass
        if found:
            break
    _probed[function_name] = found
    return found


_methods = {}


def methods_of(name):
    """(function name, rest, message) for every method of `name` and of its
    bases, and disown_<Class>."""
    if name not in _methods:
        _methods[name] = tuple(_find_methods(name))
    return list(_methods[name])


def _find_methods(name):
    result = []
    types = object_types(name)
    for cls in class_chain(name):
        names = [n for n in vars(pk) if n.startswith(cls + "_") and not n.endswith("_swigregister")]
        if cls == name and hasattr(pk, "disown_" + name):
            names.append("disown_" + name)
        for function_name in sorted(names):
            found = object_error_call(function_name)
            if found and any(found[1].endswith("'%s'" % t) for t in types):
                result.append((function_name,) + found)
    return result
