// Images (Image, with the enumeration PelkImageCompression) and user
// buffers (BufferBase). Image_GetImageData and BufferBase_RegisterMemory are
// the module's own compositions; see their notes below.
%{
#include <memory>

#include "pelkar/BufferBase.h"
#include "pelkar/ConverterSettings.h"
#include "pelkar/Feature.h"
#include "pelkar/Image.h"

namespace pelkar_images {

// ---- pixel data without copies ----------------------------------------
//
// Image_GetImageData returns a memory view whose exporter is an ImageData
// object. It keeps the pixel memory valid for as long as the view (or any
// view made from it) lives: the views of an image that the module made are
// counted (Views), and when that image is destroyed through the module
// while views of it live, the library object is kept for them and destroyed
// with the last of them. The view of any other image holds the image's
// Python object.

struct Views {
    Pelkar::Image *image;
    long count;
    bool kept;  // the image's proxy is gone: the views hold the object
};

// Image -> its views. Touched only with the interpreter lock held.
pelkar_frame::PointerMap<Views *> &views_of() {
    static auto *v = new pelkar_frame::PointerMap<Views *>();
    return *v;
}

struct ImageData {
    PyObject_HEAD
    Views *views;     // of a module-made image, or null
    PyObject *owner;  // the image's Python object, or null
    void *data;
    Py_ssize_t size;
};

int image_data_getbuffer(PyObject *self, Py_buffer *view, int flags) {
    ImageData *d = (ImageData *)self;
    return PyBuffer_FillInfo(view, self, d->data, d->size, 0, flags);
}

void image_data_dealloc(PyObject *self) {
    ImageData *d = (ImageData *)self;
    Py_CLEAR(d->owner);
    Views *views = d->views;
    d->views = NULL;
    if (views && --views->count == 0) {
        views_of().erase(views->image);
        Pelkar::Image *image = views->kept ? views->image : NULL;
        delete views;
        if (image) {
            SWIG_PYTHON_THREAD_BEGIN_ALLOW;
            delete image;
            SWIG_PYTHON_THREAD_END_ALLOW;
        }
    }
    PyObject_Del(self);
}

// delete_Image, with the lock held: true when views of `image` live, which
// then keep it (it is not destroyed now).
bool kept_by_views(Pelkar::Image *image) {
    if (!image || views_of().empty())
        return false;
    Views **views = views_of().find(image);
    if (!views)
        return false;
    (*views)->kept = true;
    return true;
}

PyBufferProcs image_data_buffer = {image_data_getbuffer, NULL};

PyTypeObject *image_data_type() {
    static PyTypeObject type = {PyVarObject_HEAD_INIT(NULL, 0)};
    static bool ready = false;
    if (!ready) {
        type.tp_name = "_pelkar.ImageData";
        type.tp_basicsize = sizeof(ImageData);
        type.tp_dealloc = image_data_dealloc;
        type.tp_as_buffer = &image_data_buffer;
        type.tp_flags = Py_TPFLAGS_DEFAULT;
        if (PyType_Ready(&type) < 0)
            return NULL;
        ready = true;
    }
    return &type;
}

// What the library calls of Image_GetImageData give back.
struct ImageDataResult {
    void *data;
    uint64_t size;
};

// Inside the released section: data and size of the image.
ImageDataResult image_data_of(Pelkar::Image *image) {
    ImageDataResult r;
    r.data = image->GetImageData();
    r.size = image->GetSize();
    return r;
}

// With the lock held: None for null data, else the view over the data of
// `image`, given by `obj`.
PyObject *image_data_view(ImageDataResult const &r, Pelkar::Image *image, PyObject *obj) {
    if (!r.data)
        Py_RETURN_NONE;
    if (r.size > (uint64_t)PY_SSIZE_T_MAX) {
        PyErr_SetString(PyExc_OverflowError, "image too large for a memory view");
        return NULL;
    }
    PyTypeObject *type = image_data_type();
    if (!type)
        return NULL;
    Views *views = NULL;
    if (pelkar_frame::owned_objects().find(image)) {
        Views **found = views_of().find(image);
        if (found) {
            views = *found;
        } else {
            try {
                views = new Views{image, 0, false};
                views_of().set(image, views);
            } catch (...) {
                delete views;
                return PyErr_NoMemory();
            }
        }
    }
    ImageData *d = PyObject_New(ImageData, type);
    if (!d) {
        if (views && views->count == 0) {
            views_of().erase(image);
            delete views;
        }
        return NULL;
    }
    d->views = views;
    d->owner = NULL;
    if (views) {
        views->count++;
    } else {
        Py_INCREF(obj);
        d->owner = obj;
    }
    d->data = r.data;
    d->size = (Py_ssize_t)r.size;
    PyObject *view = PyMemoryView_FromObject((PyObject *)d);
    Py_DECREF(d);
    return view;
}

// ---- registered memory ---------------------------------------------------
//
// BufferBase_RegisterMemory holds the Python buffer (and so the object that
// exports it, which can then not be resized) until the library lets go of
// the memory: on UnregisterMemory, a new registration or the buffer's
// deletion, and not before the last image in that memory is gone.

// Runs on whichever thread drops the library's last use of the memory. A
// library thread takes the lock through the module's guard, which counts it
// before it looks at the interpreter (so the exit waits for it) and refuses
// once the interpreter is going away; the buffer then goes with the
// interpreter.
void release_buffer(Py_buffer *view) {
    if (!Py_IsInitialized())
        return;
    bool entered = false;
    pelkar_callbacks::ThreadBlock block(&entered);
    if (!entered)
        return;
    PyBuffer_Release(view);
    block.end();
    delete view;
}

PyObject *register_memory(PyObject *, PyObject *args) {
    PyObject *obj0 = NULL, *obj1 = NULL, *obj2 = NULL;
    if (!pelkar_frame::unpack(args, "OOO:BufferBase_RegisterMemory", 3, &obj0, &obj1, &obj2))
        return NULL;
    unsigned long epoch = pelkar_frame::close_epoch;  // deletions so far
    void *argp = NULL;
    pelkar_frame::HeldThis held;  // the pointer object found, until the call returns
    int res = SWIG_ConvertPtrHeld(held, obj0, &argp, SWIGTYPE_p_Pelkar__BufferBase, 0);
    if (!SWIG_IsOK(res) || !argp) {
        SWIG_Python_SetErrorMsg(PyExc_TypeError, "in method 'BufferBase_RegisterMemory', argument 1 of type 'Pelkar::BufferBase *'");
        return NULL;
    }
    Pelkar::BufferBase *buffer = (Pelkar::BufferBase *)argp;

    Py_buffer *view = new Py_buffer;
    if (PyObject_GetBuffer(obj1, view, PyBUF_WRITABLE) != 0) {
        delete view;
        PyErr_Clear();
        SWIG_Python_SetErrorMsg(PyExc_TypeError, "in method 'BufferBase_RegisterMemory', argument 1 must support BufferInterface");
        return NULL;
    }
    std::shared_ptr<void> owner(view, [](void *p) { release_buffer((Py_buffer *)p); });

    unsigned long long size = 0;
    PyObject *size_error = NULL;
    if (!PyLong_Check(obj2)) {
        size_error = PyExc_TypeError;
    } else {
        size = PyLong_AsUnsignedLongLong(obj2);
        if (size == (unsigned long long)-1 && PyErr_Occurred()) {
            PyErr_Clear();
            size_error = PyExc_OverflowError;
        }
    }
    if (size_error) {
        SWIG_Python_SetErrorMsg(size_error, "in method 'BufferBase_RegisterMemory', argument 3 of type 'size_t'");
        return NULL;
    }
    if (size > (unsigned long long)view->len) {
        PyErr_Format(PyExc_ValueError,
                     "in method 'BufferBase_RegisterMemory', size %llu exceeds the %zd bytes of the buffer",
                     size, view->len);
        return NULL;
    }
    // The buffer's export (__buffer__ of a Python class) may have destroyed
    // the object (lifetime.i: object arguments destroyed while later
    // arguments are converted).
    if (pelkar_frame::close_epoch != epoch && !pelkar_frame::argument_still_there(held.ref, argp)) {
        SWIG_Python_SetErrorMsg(PyExc_TypeError, "in method 'BufferBase_RegisterMemory', argument 1 of type 'Pelkar::BufferBase *'");
        return NULL;
    }

    try {
        SWIG_PYTHON_THREAD_BEGIN_ALLOW;
        buffer->RegisterMemory(view->buf, (size_t)size, std::move(owner));
        SWIG_PYTHON_THREAD_END_ALLOW;
    } catch (...) {
        pelkar_frame::translate_library_exception();
        return NULL;
    }
    Py_RETURN_NONE;
}

}  // namespace pelkar_images

PyObject *pelkar_BufferBase_RegisterMemory(PyObject *self, PyObject *args) {
    return pelkar_images::register_memory(self, args);
}
%}

%rename(PelkImageCompression_RAW) Pelkar::RAW;
%rename(PelkImageCompression_Jpeg) Pelkar::Jpeg;

// The data of an image: a view over its pixel memory, or None.
%typemap(out, noblock=1) pelkar_images::ImageDataResult {
  $result = pelkar_images::image_data_view($1, arg1, obj0);
  if (!$result) SWIG_fail;
}

// An image that views of its data still need stays for them (Views): its
// proxy is cleared as always, the library object goes with the last view.
%exception Pelkar::Image::~Image {
    if (!pelkar_images::kept_by_views(arg1)) {
        try {
            $action
        } catch (...) {
            pelkar_frame::translate_library_exception();
            SWIG_fail;
        }
    }
}

namespace Pelkar {

enum PelkImageCompression { RAW = 0, Jpeg = 1 };

class Image {
public:
    Image();
    Image(Image const &other);
    virtual ~Image();
    virtual bool IsEmpty() const;
    virtual PelkStringList const &GetAvailablePixelFormats() const;
    virtual bool IsPixelFormatAvailable(PelkString const &format) const;
    virtual uint64_t GetImageID() const;
    virtual uint64_t GetTimestamp() const;
    %extend {
        // The object is taken as Pelkar::Image *; GetImageData, then GetSize.
        pelkar_images::ImageDataResult GetImageData() { return pelkar_images::image_data_of($self); }
    }
    virtual uint64_t GetSize() const;
    virtual uint64_t GetHeight() const;
    virtual uint64_t GetWidth() const;
    virtual PelkString GetPixelFormat() const;
    virtual uint64_t GetXPadding() const;
    virtual uint64_t GetYPadding() const;
    virtual FeatureList &GetChunkList() const;
    virtual PelkImageCompression GetCompression() const;
    virtual Image Copy() const;
    virtual void Save(PelkString const &filename) const;
    // Declared in this order for the prototype list; the dispatcher tries
    // the settings first.
    virtual Image Convert(PelkString const &format) const;
    virtual Image Convert(ConverterSettings const &settings) const;
};

class BufferBase {
public:
    BufferBase();
    BufferBase(BufferBase const &other);
    virtual ~BufferBase();
    void UnregisterMemory();
};

}  // namespace Pelkar

%native(BufferBase_RegisterMemory) PyObject *pelkar_BufferBase_RegisterMemory(PyObject *self, PyObject *args);
