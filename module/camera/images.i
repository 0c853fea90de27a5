// Images (Image, with the enumeration PelkImageCompression) and user
// buffers (BufferBase). Image_GetImageData and BufferBase_RegisterMemory are
// the module's own compositions; see their notes below.
%{
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "pelkar/BufferBase.h"
#include "pelkar/ConverterSettings.h"
#include "pelkar/Feature.h"
#include "pelkar/Image.h"

namespace pelkar_images {

// ---- pixel data without copies ----------------------------------------
//
// Image_GetImageData returns a memory view whose exporter is an ImageData
// object. It keeps the pixel memory valid for as long as the view (or any
// view made from it) lives: by a library copy of the image, which shares the
// pixel memory of the original, or, where the library's copy would not share
// it, by a reference to the image's Python object.

struct ImageData {
    PyObject_HEAD
    Pelkar::Image *image;  // shares the pixel memory, or null
    PyObject *owner;       // the image's Python object, or null
    void *data;
    Py_ssize_t size;
};

int image_data_getbuffer(PyObject *self, Py_buffer *view, int flags) {
    ImageData *d = (ImageData *)self;
    return PyBuffer_FillInfo(view, self, d->data, d->size, 0, flags);
}

void image_data_dealloc(PyObject *self) {
    ImageData *d = (ImageData *)self;
    Pelkar::Image *image = d->image;
    d->image = NULL;
    Py_CLEAR(d->owner);
    if (image) {
        SWIG_PYTHON_THREAD_BEGIN_ALLOW;
        delete image;
        SWIG_PYTHON_THREAD_END_ALLOW;
    }
    PyObject_Del(self);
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

// What the library call of Image_GetImageData gives back.
struct ImageDataResult {
    void *data;
    uint64_t size;
    Pelkar::Image *keep;  // a library copy sharing `data`, or null
};

// Inside the released section: data and size of the image, and a copy that
// keeps the memory valid when the library's copies share it.
ImageDataResult image_data_of(Pelkar::Image *image) {
    ImageDataResult r;
    r.data = image->GetImageData();
    r.size = image->GetSize();
    r.keep = NULL;
    if (r.data) {
        std::unique_ptr<Pelkar::Image> copy(new Pelkar::Image(*image));
        if (copy->GetImageData() == r.data)
            r.keep = copy.release();
    }
    return r;
}

// With the lock held: None for null data, else the view.
PyObject *image_data_view(ImageDataResult const &r, PyObject *image) {
    std::unique_ptr<Pelkar::Image> keep(r.keep);
    if (!r.data)
        Py_RETURN_NONE;
    if (r.size > (uint64_t)PY_SSIZE_T_MAX) {
        PyErr_SetString(PyExc_OverflowError, "image too large for a memory view");
        return NULL;
    }
    PyTypeObject *type = image_data_type();
    if (!type)
        return NULL;
    ImageData *d = PyObject_New(ImageData, type);
    if (!d)
        return NULL;
    d->image = keep.release();
    d->owner = NULL;
    if (!d->image) {
        Py_INCREF(image);
        d->owner = image;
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
    void *argp = NULL;
    int res = SWIG_ConvertPtr(obj0, &argp, SWIGTYPE_p_Pelkar__BufferBase, 0);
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
  $result = pelkar_images::image_data_view($1, obj0);
  if (!$result) SWIG_fail;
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
