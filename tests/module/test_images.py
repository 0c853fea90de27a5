"""Images, conversion settings, acquisition and user buffers of _pelkar."""
import ctypes
import gc
import os
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import weakref
import zlib

from support import MODULE_DIR, TestCase, classes, new, pk, sim

LONG = 20000  # ms; only reached when something is broken
CAM = sim.GEV_ID

_lib = sim.lib
_lib.pelkarsim_images_configure.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint64, ctypes.c_uint64]
_lib.pelkarsim_images_set_rate.argtypes = [ctypes.c_char_p, ctypes.c_double]
_lib.pelkarsim_images_trigger.argtypes = [ctypes.c_char_p, ctypes.c_uint64]
_lib.pelkarsim_images_wait.argtypes = [ctypes.c_char_p, ctypes.c_uint64, ctypes.c_uint32]
_lib.pelkarsim_images_stats.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_uint64)]
_lib.pelkarsim_images_running.argtypes = [ctypes.c_char_p]
_lib.pelkarsim_images_last_callback_error.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_size_t]
_lib.pelkarsim_images_last_callback_error.restype = ctypes.c_long


class Acq(object):
    """The acquisition part of the simulation's control API."""

    @staticmethod
    def configure(fmt, width, height, camera=CAM, fps=0.0):
        assert _lib.pelkarsim_images_configure(camera.encode(), fmt.encode(), width, height) == 0
        assert _lib.pelkarsim_images_set_rate(camera.encode(), fps) == 0

    @staticmethod
    def set_rate(fps, camera=CAM):
        assert _lib.pelkarsim_images_set_rate(camera.encode(), fps) == 0

    @staticmethod
    def stats(camera=CAM):
        out = (ctypes.c_uint64 * 5)()
        assert _lib.pelkarsim_images_stats(camera.encode(), out) == 0
        return dict(zip(("produced", "delivered", "dropped", "lost", "callback_errors"), out))

    @staticmethod
    def produce(n, camera=CAM):
        """Makes the streaming camera produce n frames and waits for them."""
        s = Acq.stats(camera)
        _lib.pelkarsim_images_trigger(camera.encode(), n)
        assert _lib.pelkarsim_images_wait(camera.encode(), s["produced"] + s["lost"] + n, LONG) == 1

    @staticmethod
    def trigger(n, camera=CAM):
        _lib.pelkarsim_images_trigger(camera.encode(), n)

    @staticmethod
    def running(camera=CAM):
        return _lib.pelkarsim_images_running(camera.encode())

    @staticmethod
    def wait_stopped(camera=CAM):
        deadline = time.time() + LONG / 1000.0
        while Acq.running(camera) and time.time() < deadline:
            time.sleep(0.01)
        return not Acq.running(camera)

    @staticmethod
    def last_callback_error(camera=CAM):
        buf = ctypes.create_string_buffer(1024)
        _lib.pelkarsim_images_last_callback_error(camera.encode(), buf, len(buf))
        return buf.value.decode()


def streaming_camera(fmt="Mono8", width=8, height=4, cls="Cam"):
    Acq.configure(fmt, width, height)
    cam = new(cls)
    pk.CamBase_Connect(cam, CAM)
    pk.CamBase_StartStreaming(cam)
    return cam


def pattern(fmt, width, height, image_id):
    """The stand-in's test pattern, as the bytes of the image."""
    out = bytearray()
    for y in range(height):
        for x in range(width):
            if fmt in ("RGB8", "BGR8"):
                rgb = [(x + image_id) & 0xFF, (y + image_id) & 0xFF, (x + y) & 0xFF]
                out += bytes(rgb if fmt == "RGB8" else rgb[::-1])
            elif fmt.endswith("8"):
                out.append((x + 2 * y + image_id) & 0xFF)
            else:
                depth = int(fmt[-2:])
                out += struct.pack("<H", (3 * x + 5 * y + 7 * image_id) & ((1 << depth) - 1))
    return bytes(out)


def image_with(fmt, width, height, data):
    """An image of the given format whose pixels are `data` (written through the view)."""
    cam = streaming_camera(fmt, width, height)
    Acq.produce(1)
    img = pk.CamBase_GetImage(cam, LONG)
    pk.CamBase_StopStreaming(cam)
    view = pk.Image_GetImageData(img)
    assert len(view) == len(data)
    view[:] = data
    return img


def prototypes_message(name, *protos):
    return ("Wrong number or type of arguments for overloaded function '%s'.\n" % name,
            ["    %s" % p for p in protos])


# ---------------------------------------------------------------------------
# Pixel data
# ---------------------------------------------------------------------------
class ImageDataTests(TestCase):
    def test_view_shows_the_pattern_of_each_format(self):
        for fmt, w, h in [("Mono8", 8, 4), ("Mono16", 5, 3), ("Mono12", 4, 2), ("BayerRG8", 6, 4),
                          ("RGB8", 3, 2), ("BGR8", 2, 2)]:
            with self.subTest(fmt=fmt):
                cam = streaming_camera(fmt, w, h)
                Acq.produce(1)
                img = pk.CamBase_GetImage(cam, LONG)
                view = pk.Image_GetImageData(img)
                self.assertIsInstance(view, memoryview)
                self.assertEqual((view.ndim, view.format, view.itemsize, view.readonly), (1, "B", 1, False))
                self.assertEqual(len(view), pk.Image_GetSize(img))
                self.assertEqual(bytes(view), pattern(fmt, w, h, pk.Image_GetImageID(img)))
                self.assertEqual((pk.Image_GetWidth(img), pk.Image_GetHeight(img)), (w, h))
                self.assertEqual(pk.Image_GetPixelFormat(img), fmt)
                pk.CamBase_StopStreaming(cam)

    def test_a_write_through_the_view_reaches_the_library(self):
        cam = streaming_camera("Mono8", 4, 2)
        Acq.produce(1)
        img = pk.CamBase_GetImage(cam, LONG)
        view = pk.Image_GetImageData(img)
        view[3] = 200
        view[0:2] = b"\x10\x20"
        # The library sees it: a second view, a copy and a conversion read the new bytes.
        self.assertEqual(bytes(pk.Image_GetImageData(img))[:4], b"\x10\x20" + bytes([view[2]]) + b"\xc8")
        copy = pk.Image_Copy(img)
        self.assertEqual(pk.Image_GetImageData(copy)[3], 200)
        mono16 = pk.Image_Convert(img, "Mono16")
        self.assertEqual(struct.unpack_from("<H", pk.Image_GetImageData(mono16), 6)[0], 200 << 8)

    def test_view_keeps_its_image_memory_alive(self):
        cam = streaming_camera("Mono8", 64, 32)
        Acq.produce(1)
        img = pk.CamBase_GetImage(cam, LONG)
        expected = pattern("Mono8", 64, 32, pk.Image_GetImageID(img))
        views = [pk.Image_GetImageData(img)]
        views.append(views[0][10:20])  # a slice shares the exporter
        alive = sim.alive("Image")
        pk.delete_Image(img)  # explicit deletion of the image ...
        del img
        gc.collect()
        # ... and fresh images reusing buffers do not touch the memory of the views
        pk.CamBase_SetImageBufferCount(cam, 1)
        Acq.produce(3)
        for _ in range(3):
            pk.CamBase_GetImage(cam, 0)
        self.assertEqual(bytes(views[0]), expected)
        self.assertEqual(bytes(views[1]), expected[10:20])
        views[0][0] = 7
        self.assertEqual(views[0][0], 7)
        del views
        gc.collect()
        self.assertLess(sim.alive("Image"), alive)

    def test_deleted_image_goes_with_its_last_view(self):
        cam = streaming_camera("Mono8", 16, 8)
        Acq.produce(1)
        img = pk.CamBase_GetImage(cam, LONG)
        expected = pattern("Mono8", 16, 8, pk.Image_GetImageID(img))
        first, second = pk.Image_GetImageData(img), pk.Image_GetImageData(img)
        before = sim.destroyed("Image")
        pk.delete_Image(img)
        self.assertRaises(TypeError, pk.Image_GetImageID, img)
        self.assertEqual(sim.destroyed("Image"), before)  # kept for the views
        del first
        self.assertEqual(sim.destroyed("Image"), before)
        self.assertEqual(bytes(second), expected)
        del second
        self.assertEqual(sim.destroyed("Image"), before + 1)
        # Views of an image that is never deleted leave it to its proxy.
        Acq.produce(1)
        img = pk.CamBase_GetImage(cam, LONG)
        view = pk.Image_GetImageData(img)
        before = sim.destroyed("Image")
        del view, img
        self.assertEqual(sim.destroyed("Image"), before + 1)

    def test_empty_image_has_no_data(self):
        cam = streaming_camera()
        img = pk.CamBase_GetImage(cam, 0)
        self.assertTrue(pk.Image_IsEmpty(img))
        self.assertIsNone(pk.Image_GetImageData(img))
        self.assertIsNone(pk.Image_GetImageData(new("Image")))
        self.assertEqual(pk.Image_GetAvailablePixelFormats(img), ())
        self.assertEqual(pk.Image_GetSize(img), 0)
        self.assertEqual(pk.Image_GetPixelFormat(img), "")

    def test_object_argument_errors(self):
        cam = new("Cam")
        cases = [
            (pk.Image_GetImageData, "in method 'Image_GetImageData', argument 1 of type 'Pelkar::Image *'"),
            (pk.Image_IsEmpty, "in method 'Image_IsEmpty', argument 1 of type 'Pelkar::Image const *'"),
            (pk.Image_GetSize, "in method 'Image_GetSize', argument 1 of type 'Pelkar::Image const *'"),
            (pk.Image_Copy, "in method 'Image_Copy', argument 1 of type 'Pelkar::Image const *'"),
        ]
        for fn, message in cases:
            for obj in (None, cam, 5):
                with self.subTest(fn=fn.__name__, obj=obj):
                    self.assertRaisesMessage(TypeError, message, fn, obj)


# ---------------------------------------------------------------------------
# Image functions
# ---------------------------------------------------------------------------
class ImageTests(TestCase):
    def test_properties_ids_and_timestamps_rise(self):
        cam = streaming_camera("BayerRG8", 6, 4)
        Acq.produce(3)
        images = [pk.CamBase_GetImage(cam, LONG) for _ in range(3)]
        ids = [pk.Image_GetImageID(i) for i in images]
        stamps = [pk.Image_GetTimestamp(i) for i in images]
        self.assertEqual(ids, sorted(ids))
        self.assertEqual(len(set(ids)), 3)
        self.assertEqual(stamps, sorted(stamps))
        img = images[0]
        self.assertFalse(pk.Image_IsEmpty(img))
        self.assertEqual((pk.Image_GetXPadding(img), pk.Image_GetYPadding(img)), (0, 0))
        self.assertEqual(pk.Image_GetCompression(img), pk.PelkImageCompression_RAW)
        self.assertEqual((pk.PelkImageCompression_RAW, pk.PelkImageCompression_Jpeg), (0, 1))
        formats = pk.Image_GetAvailablePixelFormats(img)
        self.assertIsInstance(formats, tuple)
        self.assertEqual(set(formats), {"Mono8", "Mono16", "RGB8", "BGR8", "BayerRG8"})
        self.assertTrue(pk.Image_IsPixelFormatAvailable(img, "RGB8"))
        self.assertTrue(pk.Image_IsPixelFormatAvailable(img, b"RGB8\x00ignored"))
        self.assertFalse(pk.Image_IsPixelFormatAvailable(img, "BayerGB8"))
        self.assertRaisesMessage(ValueError, "Expected a string", pk.Image_IsPixelFormatAvailable, img, 8)

    def test_new_image_cases(self):
        first = pk.new_Image()
        self.assertEqual(type(first).__name__, "SwigPyObject")
        self.assertTrue(first.own())
        img = image_with("Mono8", 2, 1, b"\x05\x06")
        copy = pk.new_Image(img)
        self.assertIsNot(copy, img)
        pk.delete_Image(img)
        self.assertEqual(bytes(pk.Image_GetImageData(copy)), b"\x05\x06")
        self.assertRaisesMessage(ValueError,
                                 "invalid null reference in method 'new_Image', argument 1 of type 'Pelkar::Image const &'",
                                 pk.new_Image, None)
        for args in [(1, 2), (5,), (first, first)]:
            with self.assertRaises(NotImplementedError) as cm:
                pk.new_Image(*args)
            head, protos = prototypes_message("new_Image", "Pelkar::Image::Image()",
                                              "Pelkar::Image::Image(Pelkar::Image const &)")
            text = str(cm.exception)
            self.assertTrue(text.startswith(head))
            self.assertLess(text.index(protos[0]), text.index(protos[1]))

    def test_copy_owns_its_own_pixels(self):
        img = image_with("Mono8", 2, 2, b"\x01\x02\x03\x04")
        copy = pk.Image_Copy(img)
        pk.Image_GetImageData(copy)[0] = 99
        self.assertEqual(pk.Image_GetImageData(img)[0], 1)
        self.assertEqual(pk.Image_GetImageID(copy), pk.Image_GetImageID(img))
        pk.delete_Image(img)
        self.assertEqual(bytes(pk.Image_GetImageData(copy)), b"\x63\x02\x03\x04")
        self.assertTrue(pk.Image_IsEmpty(pk.Image_Copy(new("Image"))))

    def test_chunk_list_is_a_borrowed_feature_list(self):
        img = image_with("Mono8", 2, 1, b"\x00\x00")
        chunks = pk.Image_GetChunkList(img)
        self.assertIsInstance(chunks, classes["FeatureList"])
        self.assertFalse(chunks.this.own())
        self.assertEqual(pk.FeatureList_GetSize(chunks), 0)

    @unittest.skipUnless(hasattr(pk, "CamBase_EnableChunk"), "chunks not wrapped")
    def test_chunks_carry_the_frame_values(self):
        cam = streaming_camera("Mono16", 6, 2)
        pk.CamBase_EnableChunk(cam, "FrameID")
        pk.CamBase_EnableChunk(cam, "PixelFormat")
        pk.CamBase_EnableChunk(cam, "Width")
        Acq.produce(1)
        img = pk.CamBase_GetImage(cam, LONG)
        chunks = pk.Image_GetChunkList(img)
        self.assertEqual(pk.FeatureList_GetSize(chunks), 3)
        self.assertEqual(pk.Feature_GetInt(pk.FeatureList___getitem__(chunks, "FrameID")), pk.Image_GetImageID(img))
        self.assertEqual(pk.Feature_GetInt(pk.FeatureList___getitem__(chunks, "Width")), 6)
        self.assertEqual(pk.Feature_GetString(pk.FeatureList___getitem__(chunks, "PixelFormat")), "Mono16")
        self.assertFalse(pk.Feature_IsWritable(pk.FeatureList___getitem__(chunks, "Width")))
        # Copies and conversions keep the chunk data.
        copy = pk.Image_Copy(img)
        pk.delete_Image(img)
        self.assertEqual(pk.FeatureList_GetSize(pk.Image_GetChunkList(copy)), 3)


# ---------------------------------------------------------------------------
# Conversion, checked against references computed here
# ---------------------------------------------------------------------------
def mirror(i, n):
    if n == 1:
        return 0
    while i < 0 or i >= n:
        if i < 0:
            i = -i
        if i >= n:
            i = 2 * (n - 1) - i
    return i


CFA = {"BayerRG8": (0, 1, 1, 2), "BayerBG8": (2, 1, 1, 0), "BayerGR8": (1, 0, 2, 1), "BayerGB8": (1, 2, 0, 1)}


def round_div(s, d):
    return (s + d // 2) // d if s >= 0 else -((-s + d // 2) // d)


def demosaic(fmt, raw, w, h, method):
    """Reference demosaicing: list of (r, g, b) per pixel."""
    cfa = CFA[fmt]
    colour = lambda x, y: cfa[(x & 1) + 2 * (y & 1)]  # noqa: E731
    px = lambda x, y: raw[mirror(y, h) * w + mirror(x, w)]  # noqa: E731
    out = []
    for y in range(h):
        for x in range(w):
            own = colour(x, y)
            rgb = [0, 0, 0]
            if method == pk.ConverterSettings_Demosaicing_NearestNeighbor:
                cx, cy = x & ~1, y & ~1
                for c in range(3):
                    if c == own:
                        rgb[c] = px(x, y)
                        continue
                    cell = [(cx + dx, cy + dy) for dy in (0, 1) for dx in (0, 1)]
                    pick = [p for p in cell if colour(*p) == c and (c != 1 or p[1] == y)][0]
                    rgb[c] = px(*pick)
            elif method == pk.ConverterSettings_Demosaicing_Bilinear3x3:
                sums, counts = [0, 0, 0], [0, 0, 0]
                for dy in (-1, 0, 1):
                    for dx in (-1, 0, 1):
                        c = colour(x + dx, y + dy)
                        sums[c] += px(x + dx, y + dy)
                        counts[c] += 1
                for c in range(3):
                    rgb[c] = px(x, y) if c == own else (sums[c] + counts[c] // 2) // counts[c]
            else:
                c0 = px(x, y)
                n1 = px(x, y - 1) + px(x, y + 1) + px(x - 1, y) + px(x + 1, y)
                d1 = px(x - 1, y - 1) + px(x + 1, y - 1) + px(x - 1, y + 1) + px(x + 1, y + 1)
                h1, v1 = px(x - 1, y) + px(x + 1, y), px(x, y - 1) + px(x, y + 1)
                h2, v2 = px(x - 2, y) + px(x + 2, y), px(x, y - 2) + px(x, y + 2)
                clamp = lambda v: max(0, min(255, v))  # noqa: E731
                rgb[own] = c0
                if own != 1:
                    rgb[1] = clamp(round_div(4 * c0 + 2 * n1 - h2 - v2, 8))
                    rgb[2 - own] = clamp(round_div(12 * c0 + 4 * d1 - 3 * (h2 + v2), 16))
                else:
                    row = colour(x + 1, y)
                    rgb[row] = clamp(round_div(10 * c0 + 8 * h1 - 2 * h2 - 2 * d1 + v2, 16))
                    rgb[2 - row] = clamp(round_div(10 * c0 + 8 * v1 - 2 * v2 - 2 * d1 + h2, 16))
            out.append(tuple(rgb))
    return out


def luma(r, g, b):
    return (77 * r + 150 * g + 29 * b + 128) >> 8


def half_away(v):
    return int(v + 0.5) if v >= 0 else -int(-v + 0.5)


class ConvertTests(TestCase):
    RAW = bytes([(x * 37 + y * 91 + (x * y) % 7 * 13) & 0xFF for y in range(5) for x in range(7)])

    def test_demosaicing_methods_match_the_reference(self):
        for fmt in sorted(CFA):
            img = image_with(fmt, 7, 5, self.RAW)
            for method in (pk.ConverterSettings_Demosaicing_Bilinear3x3, pk.ConverterSettings_Demosaicing_Oskvel5x5,
                           pk.ConverterSettings_Demosaicing_NearestNeighbor):
                with self.subTest(fmt=fmt, method=method):
                    settings = new("ConverterSettings")
                    pk.ConverterSettings_SetDebayerFormat(settings, "RGB8")
                    pk.ConverterSettings_SetDemosaicingMethod(settings, method)
                    rgb = pk.Image_Convert(img, settings)
                    self.assertEqual(pk.Image_GetPixelFormat(rgb), "RGB8")
                    expected = demosaic(fmt, self.RAW, 7, 5, method)
                    got = bytes(pk.Image_GetImageData(rgb))
                    self.assertEqual([tuple(got[i:i + 3]) for i in range(0, len(got), 3)], expected)

    def test_target_formats_by_name(self):
        img = image_with("BayerGR8", 7, 5, self.RAW)
        ref = demosaic("BayerGR8", self.RAW, 7, 5, pk.ConverterSettings_Demosaicing_Bilinear3x3)
        bgr = bytes(pk.Image_GetImageData(pk.Image_Convert(img, "BGR8")))
        self.assertEqual(bgr, bytes(v for p in ref for v in p[::-1]))
        mono = bytes(pk.Image_GetImageData(pk.Image_Convert(img, "Mono8")))
        self.assertEqual(mono, bytes(luma(*p) for p in ref))
        mono16 = pk.Image_GetImageData(pk.Image_Convert(img, "Mono16"))
        self.assertEqual(list(struct.unpack("<%dH" % 35, mono16)), [luma(*p) << 8 for p in ref])
        same = pk.Image_Convert(img, "BayerGR8")
        self.assertEqual(bytes(pk.Image_GetImageData(same)), self.RAW)

    def test_mono_depths(self):
        img = image_with("Mono12", 3, 1, struct.pack("<3H", 0, 0x0ABC, 0x0FFF))
        self.assertEqual(bytes(pk.Image_GetImageData(pk.Image_Convert(img, "Mono8"))), b"\x00\xab\xff")
        self.assertEqual(struct.unpack("<3H", pk.Image_GetImageData(pk.Image_Convert(img, "Mono16"))),
                         (0, 0xABC0, 0xFFF0))
        rgb = bytes(pk.Image_GetImageData(pk.Image_Convert(img, "RGB8")))
        self.assertEqual(rgb, b"\x00\x00\x00\xab\xab\xab\xff\xff\xff")

    def test_colour_matrix_is_applied(self):
        pixels = [(10, 20, 30), (250, 128, 0), (0, 0, 255)]
        img = image_with("RGB8", 3, 1, bytes(v for p in pixels for v in p))
        m = [[0.5, 0.25, 0.25], [0.0, 2.0, 0.0], [-1.0, 0.0, 1.5]]
        matrix = new("ColorMatrix")
        for i in range(3):
            for j in range(3):
                pk.ColorMatrix_SetValue(matrix, 3 * i + j, m[i][j])
        settings = new("ConverterSettings")
        pk.ConverterSettings_SetColorTransformationMatrix(settings, matrix)
        pk.ConverterSettings_SetDebayerFormat(settings, "RGB8")
        got = bytes(pk.Image_GetImageData(pk.Image_Convert(img, settings)))
        expected = []
        for p in pixels:
            for i in range(3):
                v = half_away(sum(m[i][j] * p[j] for j in range(3)))
                expected.append(max(0, min(255, v)))
        self.assertEqual(list(got), expected)

    def test_global_sharpening(self):
        data = bytes([10, 10, 10, 10, 100, 10, 10, 10, 10])
        img = image_with("Mono8", 3, 3, data)
        settings = new("ConverterSettings")
        pk.ConverterSettings_SetDebayerFormat(settings, "Mono8")
        pk.ConverterSettings_SetSharpeningMode(settings, pk.ConverterSettings_Sharpening_Global)
        pk.ConverterSettings_SetSharpeningFactor(settings, 10)  # strength 1.0
        got = list(pk.Image_GetImageData(pk.Image_Convert(img, settings)))
        expected = []
        for y in range(3):
            for x in range(3):
                s = sum(data[min(2, max(0, y + dy)) * 3 + min(2, max(0, x + dx))]
                        for dy in (-1, 0, 1) for dx in (-1, 0, 1))
                v = data[y * 3 + x]
                expected.append(max(0, min(255, half_away(v + (v - s / 9.0)))))
        self.assertEqual(got, expected)
        # The largest factor saturates every pixel that has detail.
        pk.ConverterSettings_SetSharpeningFactor(settings, 4294967295)
        got = list(pk.Image_GetImageData(pk.Image_Convert(img, settings)))
        self.assertEqual(got, [255 if e > v else 0 if e < v else v for e, v in zip(expected, data)])
        pk.ConverterSettings_SetSharpeningMode(settings, pk.ConverterSettings_Sharpening_Off)
        self.assertEqual(bytes(pk.Image_GetImageData(pk.Image_Convert(img, settings))), data)

    def test_convert_cases_and_errors(self):
        img = image_with("Mono8", 2, 1, b"\x01\x02")
        self.assertRaisesMessage(
            ValueError,
            "invalid null reference in method 'Image_Convert', argument 2 of type 'Pelkar::ConverterSettings const &'",
            pk.Image_Convert, img, None)
        for args in [(img,), (img, 5), (img, "Mono8", "x"), (img, b"Mono8")]:
            with self.subTest(args=args), self.assertRaises(NotImplementedError) as cm:
                pk.Image_Convert(*args)
            text = str(cm.exception)
            self.assertTrue(text.startswith(
                "Wrong number or type of arguments for overloaded function 'Image_Convert'.\n"))
            self.assertLess(text.index("    Pelkar::Image::Convert(Pelkar::PelkString const &) const"),
                            text.index("    Pelkar::Image::Convert(Pelkar::ConverterSettings const &) const"))
        for name in ("Nope", "BayerRG8", ""):
            with self.subTest(name=name), self.assertRaises(classes["InvalidArgumentException"]):
                pk.Image_Convert(img, name)
        with self.assertRaises(classes["NoImageBufferException"]):
            pk.Image_Convert(new("Image"), "Mono8")
        # Converted images own their pixels: deleting the source leaves them usable.
        out = pk.Image_Convert(img, "Mono16")
        pk.delete_Image(img)
        self.assertEqual(bytes(pk.Image_GetImageData(out)), b"\x00\x01\x00\x02")


# ---------------------------------------------------------------------------
# Saving
# ---------------------------------------------------------------------------
def read_png(path):
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour = header[:4]
    channels = {0: 1, 2: 3}[colour]
    bpp = channels * depth // 8
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        ftype = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if ftype == 1:
                line[i] = (line[i] + a) & 0xFF
            elif ftype == 2:
                line[i] = (line[i] + b) & 0xFF
            elif ftype == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif ftype == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 0xFF
        rows.append(bytes(line))
        prev = line
    return width, height, depth, channels, b"".join(rows)


class SaveTests(TestCase):
    def setUp(self):
        TestCase.setUp(self)
        self.dir = tempfile.mkdtemp(prefix="pelkar_save_")

    def tearDown(self):
        for name in os.listdir(self.dir):
            os.remove(os.path.join(self.dir, name))
        os.rmdir(self.dir)
        TestCase.tearDown(self)

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_png_is_readable(self):
        cases = [
            ("Mono8", 5, 3, None, 8, 1, lambda d: d),
            ("BGR8", 4, 2, None, 8, 3, lambda d: b"".join(d[i:i + 3][::-1] for i in range(0, len(d), 3))),
            ("Mono16", 3, 2, None, 16, 1,
             lambda d: b"".join(struct.pack(">H", v) for v in struct.unpack("<%dH" % (len(d) // 2), d))),
        ]
        for fmt, w, h, _, depth, channels, expect in cases:
            with self.subTest(fmt=fmt):
                cam = streaming_camera(fmt, w, h)
                Acq.produce(1)
                img = pk.CamBase_GetImage(cam, LONG)
                pk.Image_Save(img, self.path(fmt + ".PNG"))
                got = read_png(self.path(fmt + ".PNG"))
                self.assertEqual(got[:4], (w, h, depth, channels))
                self.assertEqual(got[4], expect(bytes(pk.Image_GetImageData(img))))
                pk.CamBase_StopStreaming(cam)

    def test_other_file_types(self):
        img = image_with("Mono8", 3, 2, b"\x01\x02\x03\x04\x05\x06")
        pk.Image_Save(img, self.path("a.pgm"))
        with open(self.path("a.pgm"), "rb") as f:
            self.assertEqual(f.read(), b"P5\n3 2\n255\n\x01\x02\x03\x04\x05\x06")
        pk.Image_Save(img, self.path("a.raw").encode())
        with open(self.path("a.raw"), "rb") as f:
            self.assertEqual(f.read(), b"\x01\x02\x03\x04\x05\x06")
        pk.Image_Save(img, self.path("a.bmp"))
        with open(self.path("a.bmp"), "rb") as f:
            bmp = f.read()
        self.assertEqual(bmp[:2], b"BM")
        offset, = struct.unpack_from("<I", bmp, 10)
        w, h, planes, bits = struct.unpack_from("<iiHH", bmp, 18)
        self.assertEqual((w, h, bits), (3, 2, 8))
        # rows bottom-up, padded to 4 bytes
        self.assertEqual(bmp[offset:offset + 8], b"\x04\x05\x06\x00\x01\x02\x03\x00")

    def test_save_errors(self):
        img = image_with("Mono8", 2, 1, b"\x01\x02")
        cases = [
            (self.path("a.xyz"), "InvalidArgumentException"),
            (self.path("noextension"), "InvalidArgumentException"),
            ("", "InvalidArgumentException"),
            (os.path.join(self.dir, "missing", "a.png"), "FileAccessException"),
        ]
        for name, exc in cases:
            with self.subTest(name=name), self.assertRaises(classes[exc]) as cm:
                pk.Image_Save(img, name)
            self.assertTrue(pk.PelkException_GetDescription(cm.exception))
        with self.assertRaises(classes["NoImageBufferException"]):
            pk.Image_Save(new("Image"), self.path("b.png"))
        self.assertRaisesMessage(ValueError, "Expected a string", pk.Image_Save, img, None)


# ---------------------------------------------------------------------------
# Conversion settings
# ---------------------------------------------------------------------------
class ConverterSettingsTests(TestCase):
    def test_constants(self):
        names = ["Gain00", "Gain01", "Gain02", "Gain10", "Gain11", "Gain12", "Gain20", "Gain21", "Gain22"]
        self.assertEqual([getattr(pk, "ColorMatrix_Gain_" + n) for n in names], list(range(9)))
        self.assertEqual([pk.ConverterSettings_Sharpening_Off, pk.ConverterSettings_Sharpening_Global,
                          pk.ConverterSettings_Sharpening_Adaptive,
                          pk.ConverterSettings_Sharpening_ActiveNoiseReduction], [0, 1, 2, 3])
        self.assertEqual([pk.ConverterSettings_Demosaicing_Bilinear3x3, pk.ConverterSettings_Demosaicing_Oskvel5x5,
                          pk.ConverterSettings_Demosaicing_NearestNeighbor], [0, 1, 2])

    def test_constructors(self):
        for cls in ("ColorMatrix", "ConverterSettings"):
            with self.subTest(cls=cls):
                new_ = getattr(pk, "new_" + cls)
                first = new_()
                self.assertTrue(first.own())
                second = new_(new(cls))
                self.assertTrue(second.own())
                self.assertRaisesMessage(
                    ValueError,
                    "invalid null reference in method 'new_%s', argument 1 of type 'Pelkar::%s const &'" % (cls, cls),
                    new_, None)
                other = new("ConverterSettings" if cls == "ColorMatrix" else "ColorMatrix")
                for args in [(first, first), (other,), (3,)]:
                    with self.assertRaises(NotImplementedError) as cm:
                        new_(*args)
                    text = str(cm.exception)
                    self.assertTrue(text.startswith(
                        "Wrong number or type of arguments for overloaded function 'new_%s'.\n" % cls))
                    self.assertLess(text.index("    Pelkar::%s::%s()" % (cls, cls)),
                                    text.index("    Pelkar::%s::%s(Pelkar::%s const &)" % (cls, cls, cls)))

    def test_colour_matrix_values(self):
        m = new("ColorMatrix")
        self.assertEqual([pk.ColorMatrix_GetValue(m, i) for i in range(9)], [1, 0, 0, 0, 1, 0, 0, 0, 1])
        result = pk.ColorMatrix_SetValue(m, 4, 2)
        self.assertIsNot(result, m)
        self.assertFalse(result.this.own())
        self.assertEqual(pk.ColorMatrix_GetValue(m, pk.ColorMatrix_Gain_Gain11), 2.0)
        self.assertIsInstance(pk.ColorMatrix_GetValue(m, 4), float)
        pk.ColorMatrix_SetValue(pk.ColorMatrix_SetValue(m, True, 0.5), 8, -1.25)
        self.assertEqual((pk.ColorMatrix_GetValue(m, 1), pk.ColorMatrix_GetValue(m, 8)), (0.5, -1.25))
        del result
        gc.collect()
        self.assertEqual(pk.ColorMatrix_GetValue(m, 4), 2.0)
        errors = [
            (TypeError, "in method 'ColorMatrix_GetValue', argument 2 of type 'Pelkar::ColorMatrix::Gain'",
             pk.ColorMatrix_GetValue, (m, 1.0)),
            (OverflowError, "in method 'ColorMatrix_GetValue', argument 2 of type 'Pelkar::ColorMatrix::Gain'",
             pk.ColorMatrix_GetValue, (m, 2 ** 31)),
            (TypeError, "in method 'ColorMatrix_SetValue', argument 2 of type 'Pelkar::ColorMatrix::Gain'",
             pk.ColorMatrix_SetValue, (m, "0", 1.0)),
            (TypeError, "in method 'ColorMatrix_SetValue', argument 3 of type 'double'",
             pk.ColorMatrix_SetValue, (m, 0, 10 ** 400)),
            (TypeError, "in method 'ColorMatrix_SetValue', argument 3 of type 'double'",
             pk.ColorMatrix_SetValue, (m, 0, "1")),
            (TypeError, "in method 'ColorMatrix_GetValue', argument 1 of type 'Pelkar::ColorMatrix const *'",
             pk.ColorMatrix_GetValue, (new("ConverterSettings"), 0)),
            (TypeError, "in method 'ColorMatrix_SetValue', argument 1 of type 'Pelkar::ColorMatrix *'",
             pk.ColorMatrix_SetValue, (None, 0, 1.0)),
        ]
        for exc, message, fn, args in errors:
            with self.subTest(message=message, args=args):
                self.assertRaisesMessage(exc, message, fn, *args)
        # Elements outside the matrix reach the library, which refuses them.
        for element in (9, -1, 12345):
            with self.subTest(element=element), self.assertRaises(classes["InvalidArgumentException"]):
                pk.ColorMatrix_GetValue(m, element)
            with self.assertRaises(classes["InvalidArgumentException"]):
                pk.ColorMatrix_SetValue(m, element, 1.0)
        with self.assertRaises(classes["InvalidArgumentException"]):
            pk.ColorMatrix_SetValue(m, 0, float("nan"))

    def test_settings_values(self):
        s = new("ConverterSettings")
        self.assertEqual(pk.ConverterSettings_GetDebayerFormat(s), "BGR8")
        self.assertEqual(pk.ConverterSettings_GetSharpeningMode(s), pk.ConverterSettings_Sharpening_Off)
        self.assertEqual(pk.ConverterSettings_GetDemosaicingMethod(s), pk.ConverterSettings_Demosaicing_Bilinear3x3)
        setters = [
            (pk.ConverterSettings_SetDebayerFormat, pk.ConverterSettings_GetDebayerFormat, b"RGB8\x00junk", "RGB8"),
            (pk.ConverterSettings_SetDebayerFormat, pk.ConverterSettings_GetDebayerFormat, "Mono16", "Mono16"),
            (pk.ConverterSettings_SetSharpeningMode, pk.ConverterSettings_GetSharpeningMode, 2, 2),
            (pk.ConverterSettings_SetDemosaicingMethod, pk.ConverterSettings_GetDemosaicingMethod, 1, 1),
            (pk.ConverterSettings_SetSharpeningFactor, pk.ConverterSettings_GetSharpeningFactor, True, 1),
            (pk.ConverterSettings_SetSharpeningFactor, pk.ConverterSettings_GetSharpeningFactor, 100, 100),
            (pk.ConverterSettings_SetSharpeningFactor, pk.ConverterSettings_GetSharpeningFactor,
             4294967295, 4294967295),
            (pk.ConverterSettings_SetSharpeningSensitivityThreshold,
             pk.ConverterSettings_GetSharpeningSensitivityThreshold, 255, 255),
            (pk.ConverterSettings_SetSharpeningSensitivityThreshold,
             pk.ConverterSettings_GetSharpeningSensitivityThreshold, 4294967295, 4294967295),
            (pk.ConverterSettings_SetSharpeningFactor, pk.ConverterSettings_GetSharpeningFactor, 0, 0),
        ]
        for setter, getter, value, expected in setters:
            with self.subTest(setter=setter.__name__, value=value):
                result = setter(s, value)
                self.assertIsNot(result, s)
                self.assertFalse(result.this.own())
                self.assertEqual(getter(result), expected)
                self.assertEqual(getter(s), expected)
        errors = [
            (ValueError, "Expected a string", pk.ConverterSettings_SetDebayerFormat, 5),
            (TypeError, "in method 'ConverterSettings_SetSharpeningMode', argument 2 of type "
                        "'Pelkar::ConverterSettings::Sharpening'", pk.ConverterSettings_SetSharpeningMode, "x"),
            (OverflowError, "in method 'ConverterSettings_SetDemosaicingMethod', argument 2 of type "
                            "'Pelkar::ConverterSettings::Demosaicing'", pk.ConverterSettings_SetDemosaicingMethod,
             -2 ** 31 - 1),
            (OverflowError, "in method 'ConverterSettings_SetSharpeningFactor', argument 2 of type 'uint32_t'",
             pk.ConverterSettings_SetSharpeningFactor, -1),
            (OverflowError, "in method 'ConverterSettings_SetSharpeningFactor', argument 2 of type 'uint32_t'",
             pk.ConverterSettings_SetSharpeningFactor, 2 ** 32),
            (TypeError, "in method 'ConverterSettings_SetSharpeningSensitivityThreshold', argument 2 of type "
                        "'uint32_t'", pk.ConverterSettings_SetSharpeningSensitivityThreshold, 1.0),
            (ValueError, "invalid null reference in method 'ConverterSettings_SetColorTransformationMatrix', "
                         "argument 2 of type 'Pelkar::ColorMatrix const &'",
             pk.ConverterSettings_SetColorTransformationMatrix, None),
            (TypeError, "in method 'ConverterSettings_SetColorTransformationMatrix', argument 2 of type "
                        "'Pelkar::ColorMatrix const &'", pk.ConverterSettings_SetColorTransformationMatrix, s),
            (TypeError, "in method 'ConverterSettings_GetDebayerFormat', argument 1 of type "
                        "'Pelkar::ConverterSettings const *'", lambda _s, _v: pk.ConverterSettings_GetDebayerFormat(_v),
             new("ColorMatrix")),
        ]
        for exc, message, fn, value in errors:
            with self.subTest(message=message):
                self.assertRaisesMessage(exc, message, fn, s, value)
        # Values the module passes on unchecked; the library refuses them.
        for setter, value in [(pk.ConverterSettings_SetSharpeningMode, 7),
                              (pk.ConverterSettings_SetDemosaicingMethod, 12345),
                              (pk.ConverterSettings_SetDebayerFormat, "NoSuchFormat")]:
            with self.subTest(setter=setter.__name__), self.assertRaises(classes["InvalidArgumentException"]):
                setter(s, value)

    def test_matrix_of_the_settings_is_borrowed(self):
        s = new("ConverterSettings")
        matrix = pk.ConverterSettings_GetColorTransformationMatrix(s)
        self.assertFalse(matrix.this.own())
        pk.ColorMatrix_SetValue(matrix, 0, 3.0)
        self.assertEqual(pk.ColorMatrix_GetValue(pk.ConverterSettings_GetColorTransformationMatrix(s), 0), 3.0)
        own = new("ColorMatrix")
        pk.ColorMatrix_SetValue(own, 8, 0.25)
        pk.ConverterSettings_SetColorTransformationMatrix(s, own)
        pk.delete_ColorMatrix(own)
        self.assertEqual(pk.ColorMatrix_GetValue(matrix, 8), 0.25)
        copy = pk.new_ConverterSettings(s)
        pk.delete_ConverterSettings(s)
        self.assertEqual(pk.ColorMatrix_GetValue(pk.ConverterSettings_GetColorTransformationMatrix(copy), 8), 0.25)


# ---------------------------------------------------------------------------
# Acquisition
# ---------------------------------------------------------------------------
class AcquisitionTests(TestCase):
    def test_defaults_of_the_shorter_forms(self):
        cam = streaming_camera()
        sim.clear_journal()
        cases = [
            (pk.CamBase_GetImage, (), "CamBase::GetImage(400)"),
            (pk.CamBase_GetImage, (0,), "CamBase::GetImage(0)"),
            (pk.CamBase_SetImageBufferCount, (), "CamBase::SetImageBufferCount(10)"),
            (pk.CamBase_SetImageBufferCycleCount, (), "CamBase::SetImageBufferCycleCount(1)"),
            (pk.CamBase_SetUserBufferMode, (), "CamBase::SetUserBufferMode(true)"),
            (pk.CamBase_SetUserBufferMode, (0,), "CamBase::SetUserBufferMode(false)"),
            (pk.CamBase_SetUserBufferMode, ([1],), "CamBase::SetUserBufferMode(true)"),
            (pk.Cam_SetImageBufferCount, (), "CamBase::SetImageBufferCount(10)"),
            (pk.Cam_SetImageBufferCycleCount, (), "CamBase::SetImageBufferCycleCount(1)"),
            (pk.Cam_SetUserBufferMode, (), "CamBase::SetUserBufferMode(true)"),
        ]
        for fn, args, entry in cases:
            with self.subTest(fn=fn.__name__, args=args):
                fn(cam, *args)
                self.assertIn(entry, sim.journal())
        pk.CamBase_SetUserBufferMode(cam, False)

    def test_overload_errors(self):
        cam = streaming_camera()
        image = new("Image")
        cases = [
            ("CamBase_GetImage", [(cam, -1), (cam, 2 ** 32), (cam, 1, 2), (cam, 1.0), (image, 5)],
             ["Pelkar::CamBase::GetImage(uint32_t)", "Pelkar::CamBase::GetImage()"]),
            ("CamBase_SetImageBufferCount", [(cam, -1), (cam, 2 ** 64), (cam, "3")],
             ["Pelkar::CamBase::SetImageBufferCount(size_t)", "Pelkar::CamBase::SetImageBufferCount()"]),
            ("Cam_SetImageBufferCount", [(cam, -1)],
             ["Pelkar::Cam::SetImageBufferCount(size_t)", "Pelkar::Cam::SetImageBufferCount()"]),
            ("CamBase_SetImageBufferCycleCount", [(cam, -5)],
             ["Pelkar::CamBase::SetImageBufferCycleCount(size_t)", "Pelkar::CamBase::SetImageBufferCycleCount()"]),
            ("Cam_SetImageBufferCycleCount", [(cam, 1, 2)],
             ["Pelkar::Cam::SetImageBufferCycleCount(size_t)", "Pelkar::Cam::SetImageBufferCycleCount()"]),
            ("CamBase_SetUserBufferMode", [(cam, 1, 2)],
             ["Pelkar::CamBase::SetUserBufferMode(bool)", "Pelkar::CamBase::SetUserBufferMode()"]),
            ("Cam_SetUserBufferMode", [(cam, 1, 2), (new("CamBase"),)],
             ["Pelkar::Cam::SetUserBufferMode(bool)", "Pelkar::Cam::SetUserBufferMode()"]),
            ("new_BufferBase", [(1,), (None, None)],
             ["Pelkar::BufferBase::BufferBase()", "Pelkar::BufferBase::BufferBase(Pelkar::BufferBase const &)"]),
        ]
        for name, calls, protos in cases:
            for args in calls:
                with self.subTest(name=name, args=args), self.assertRaises(NotImplementedError) as cm:
                    getattr(pk, name)(*args)
                text = str(cm.exception)
                self.assertTrue(text.startswith(
                    "Wrong number or type of arguments for overloaded function '%s'.\n" % name), text)
                self.assertLess(text.index("    " + protos[0] + "\n"), text.index("    " + protos[1] + "\n"))
        self.assertRaisesMessage(TypeError, "in method 'CamBase_GetImage', argument 1 of type 'Pelkar::CamBase *'",
                                 pk.CamBase_GetImage, None, 100)

    def test_argument_errors(self):
        cam = streaming_camera()
        base = new("CamBase")
        cases = [
            (ValueError, "invalid null reference in method 'CamBase_EnableImageCallback', argument 2 of type "
                         "'Pelkar::PelkImageCallback const &'", pk.CamBase_EnableImageCallback, (cam, None)),
            (TypeError, "in method 'CamBase_EnableImageCallback', argument 2 of type "
                        "'Pelkar::PelkImageCallback const &'", pk.CamBase_EnableImageCallback, (cam, cam)),
            (ValueError, "invalid null reference in method 'Cam_EnableImageCallback', argument 2 of type "
                         "'Pelkar::PelkImageCallback const &'", pk.Cam_EnableImageCallback, (cam, None)),
            (TypeError, "in method 'CamBase_AddUserBuffer', argument 2 of type 'Pelkar::BufferBase *'",
             pk.CamBase_AddUserBuffer, (cam, 5)),
            (TypeError, "in method 'Cam_RevokeUserBuffer', argument 2 of type 'Pelkar::BufferBase *'",
             pk.Cam_RevokeUserBuffer, (cam, cam)),
            (TypeError, "in method 'Cam_ClearImages', argument 1 of type 'Pelkar::Cam *'", pk.Cam_ClearImages, (base,)),
            (TypeError, "in method 'CamBase_GetImageBufferCount', argument 1 of type 'Pelkar::CamBase *'",
             pk.CamBase_GetImageBufferCount, (None,)),
            (ValueError, "invalid null reference in method 'new_BufferBase', argument 1 of type "
                         "'Pelkar::BufferBase const &'", pk.new_BufferBase, (None,)),
        ]
        for exc, message, fn, args in cases:
            with self.subTest(message=message):
                self.assertRaisesMessage(exc, message, fn, *args)
        # A null buffer pointer reaches the library, which refuses it.
        sim.clear_journal()
        with self.assertRaises(classes["InvalidArgumentException"]):
            pk.CamBase_AddUserBuffer(cam, None)
        self.assertIn("CamBase::AddUserBuffer(null)", sim.journal())

    def test_time_out_gives_an_empty_image(self):
        cam = streaming_camera()
        for timeout in (0, 30):
            img = pk.CamBase_GetImage(cam, timeout)
            self.assertIsInstance(img, classes["Image"])
            self.assertTrue(img.this.own())
            self.assertTrue(pk.Image_IsEmpty(img))
        with self.assertRaises(classes["NotConnectedException"]):
            pk.CamBase_GetImage(new("Cam"), 0)

    def test_camera_functions_return_the_same_object(self):
        cam = streaming_camera()
        buf = new("BufferBase")
        calls = [
            ("ClearImages", ()), ("DisableImageCallback", ()), ("SetUserBufferMode", (False,)),
            ("AddUserBuffer", (buf,)), ("RevokeUserBuffer", (buf,)), ("SetImageBufferCount", (4,)),
            ("SetImageBufferCycleCount", (2,)),
        ]
        for prefix in ("CamBase_", "Cam_"):
            for name, args in calls:
                with self.subTest(fn=prefix + name):
                    self.assertIs(getattr(pk, prefix + name)(cam, *args), cam)
        self.assertEqual(pk.CamBase_GetImageBufferCount(cam), 4)
        self.assertEqual(pk.CamBase_GetImageBufferCycleCount(cam), 2)
        self.assertIs(pk.CamBase_GetUserBufferMode(cam), False)

    def test_buffer_count_errors(self):
        cam = streaming_camera()
        for fn in (pk.CamBase_SetImageBufferCount, pk.Cam_SetImageBufferCycleCount):
            for count in (0, 1001, 2 ** 64 - 1):
                with self.subTest(fn=fn.__name__, count=count), \
                        self.assertRaises(classes["InvalidArgumentException"]) as cm:
                    fn(cam, count)
                self.assertIn("1 to 1000", pk.PelkException_GetDescription(cm.exception))
        self.assertEqual(pk.CamBase_GetImageBufferCount(cam), 10)
        self.assertEqual(pk.CamBase_GetImageBufferCycleCount(cam), 1)

    def test_full_pool_drops_the_cycle_count_oldest(self):
        cam = streaming_camera()
        pk.Cam_SetImageBufferCount(cam, 4)
        pk.Cam_SetImageBufferCycleCount(cam, 2)
        Acq.produce(5)
        ids = []
        while True:
            img = pk.CamBase_GetImage(cam, 0)
            if pk.Image_IsEmpty(img):
                break
            ids.append(pk.Image_GetImageID(img))
        self.assertEqual(ids, [3, 4, 5])
        self.assertEqual(Acq.stats()["dropped"], 2)

    def test_clear_images(self):
        cam = streaming_camera()
        Acq.produce(3)
        pk.Cam_ClearImages(cam)
        self.assertTrue(pk.Image_IsEmpty(pk.CamBase_GetImage(cam, 0)))

    def test_get_image_releases_the_interpreter_lock(self):
        cam = streaming_camera()
        sim.clear_journal()

        def helper():
            # Python code that can run only while the main thread waits inside
            # CamBase_GetImage without the lock: it sees the call begin, then
            # makes the frame the call is waiting for.
            deadline = time.time() + LONG / 1000.0
            while time.time() < deadline:
                if "CamBase::GetImage(%d)" % LONG in sim.journal():
                    Acq.trigger(1)
                    return
                time.sleep(0.001)

        t = threading.Thread(target=helper)
        t.start()
        img = pk.CamBase_GetImage(cam, LONG)
        t.join()
        self.assertFalse(pk.Image_IsEmpty(img))

    def test_held_images_keep_their_buffers(self):
        cam = streaming_camera()
        pk.CamBase_SetImageBufferCount(cam, 1)
        Acq.produce(1)
        held = pk.CamBase_GetImage(cam, LONG)
        view = pk.Image_GetImageData(held)
        before = bytes(view)
        Acq.produce(2)
        self.assertEqual(Acq.stats()["lost"], 2)
        self.assertEqual(bytes(view), before)
        del held, view
        gc.collect()
        Acq.produce(1)
        self.assertFalse(pk.Image_IsEmpty(pk.CamBase_GetImage(cam, LONG)))


# ---------------------------------------------------------------------------
# User buffers
# ---------------------------------------------------------------------------
class Bytes(bytearray):
    """A bytearray that can be watched with a weak reference."""


class UserBufferTests(TestCase):
    def test_register_memory_arguments(self):
        buf = new("BufferBase")
        memory = bytearray(16)
        errors = [
            (TypeError, "in method 'BufferBase_RegisterMemory', argument 1 must support BufferInterface",
             (buf, b"0123456789abcdef", 4)),
            (TypeError, "in method 'BufferBase_RegisterMemory', argument 1 must support BufferInterface",
             (buf, "text", 4)),
            (TypeError, "in method 'BufferBase_RegisterMemory', argument 1 must support BufferInterface",
             (buf, memoryview(bytearray(16))[::2], 4)),
            (TypeError, "in method 'BufferBase_RegisterMemory', argument 1 must support BufferInterface",
             (buf, b"x", -1)),  # the memory is checked first
            (OverflowError, "in method 'BufferBase_RegisterMemory', argument 3 of type 'size_t'", (buf, memory, -1)),
            (OverflowError, "in method 'BufferBase_RegisterMemory', argument 3 of type 'size_t'",
             (buf, memory, 2 ** 64)),
            (TypeError, "in method 'BufferBase_RegisterMemory', argument 3 of type 'size_t'", (buf, memory, 4.0)),
            (TypeError, "in method 'BufferBase_RegisterMemory', argument 1 of type 'Pelkar::BufferBase *'",
             (None, memory, 4)),
            (ValueError, "in method 'BufferBase_RegisterMemory', size 17 exceeds the 16 bytes of the buffer",
             (buf, memory, 17)),
        ]
        for exc, message, args in errors:
            with self.subTest(message=message, args=args[1:]):
                self.assertRaisesMessage(exc, message, pk.BufferBase_RegisterMemory, *args)
        with self.assertRaises(TypeError):
            pk.BufferBase_RegisterMemory(buf, memory)
        # A refused call holds nothing: the bytearray can be resized.
        memory.extend(b"x")
        for ok in (bytearray(8), memoryview(bytearray(8)), ctypes.create_string_buffer(8)):
            self.assertIsNone(pk.BufferBase_RegisterMemory(buf, ok, 8))
        self.assertIsNone(pk.BufferBase_UnregisterMemory(buf))

    def test_registered_memory_is_held_until_unregistered(self):
        cases = [
            ("unregister", lambda buf: pk.BufferBase_UnregisterMemory(buf)),
            ("register again", lambda buf: pk.BufferBase_RegisterMemory(buf, bytearray(4), 4)),
            ("delete", lambda buf: pk.delete_BufferBase(buf)),
        ]
        for name, release in cases:
            with self.subTest(release=name):
                buf = new("BufferBase")
                memory = Bytes(32)
                pk.BufferBase_RegisterMemory(buf, memory, 32)
                with self.assertRaises(BufferError):
                    memory.extend(b"more")  # may not be resized while the library holds it
                watch = weakref.ref(memory)
                del memory
                gc.collect()
                self.assertIsNotNone(watch())  # held by the registration
                release(buf)
                gc.collect()
                self.assertIsNone(watch())

    def test_user_buffers_are_filled_by_the_library(self):
        cam = streaming_camera("Mono8", 8, 4)
        pk.CamBase_StopStreaming(cam)
        memories = [Bytes(b"\xee" * 32), Bytes(b"\xee" * 40), Bytes(b"\xee" * 8)]
        buffers = []
        for m in memories:
            buf = new("BufferBase")
            pk.BufferBase_RegisterMemory(buf, m, len(m))
            buffers.append(buf)
        pk.Cam_SetUserBufferMode(cam)
        self.assertTrue(pk.CamBase_GetUserBufferMode(cam))
        for buf in buffers:
            pk.Cam_AddUserBuffer(cam, buf)
        pk.CamBase_StartStreaming(cam)
        Acq.produce(2)
        images = [pk.CamBase_GetImage(cam, LONG) for _ in range(2)]
        for img, memory in zip(images, memories[:2]):
            image_id = pk.Image_GetImageID(img)
            self.assertEqual(bytes(memory[:32]), pattern("Mono8", 8, 4, image_id))
            view = pk.Image_GetImageData(img)
            self.assertEqual(len(view), 32)
            memory[5] = 0x42  # the image's pixels are the user's memory
            self.assertEqual(view[5], 0x42)
        self.assertEqual(bytes(memories[2]), b"\xee" * 8)  # too small for an image: never used
        # Both fitting buffers are held by the images: the next frame is lost.
        Acq.produce(1)
        self.assertEqual(Acq.stats()["lost"], 1)
        # The memory of an image stays valid after unregister, revoke and
        # dropping every reference but the image's.
        view = pk.Image_GetImageData(images[0])
        expected = bytes(view)
        watch = weakref.ref(memories[0])
        pk.BufferBase_UnregisterMemory(buffers[0])
        pk.Cam_RevokeUserBuffer(cam, buffers[0])
        del memories[0], images
        gc.collect()
        self.assertIsNotNone(watch())
        self.assertEqual(bytes(view), expected)
        del view
        gc.collect()
        self.assertIsNone(watch())
        with self.assertRaises(classes["InvalidArgumentException"]):
            pk.CamBase_RevokeUserBuffer(cam, buffers[0])

    def test_a_deleted_buffer_is_no_longer_used(self):
        cam = streaming_camera("Mono8", 2, 2)
        memory = bytearray(4)
        buf = new("BufferBase")
        pk.BufferBase_RegisterMemory(buf, memory, 4)
        pk.CamBase_SetUserBufferMode(cam, True)
        pk.CamBase_AddUserBuffer(cam, buf)
        pk.delete_BufferBase(buf)
        Acq.produce(1)
        self.assertTrue(pk.Image_IsEmpty(pk.CamBase_GetImage(cam, 0)))
        self.assertEqual(memory, bytearray(4))

    def test_buffer_copies(self):
        first = pk.new_BufferBase()
        second = pk.new_BufferBase(first)
        self.assertIsNot(first, second)
        self.assertTrue(first.own() and second.own())
        memory = Bytes(8)
        pk.BufferBase_RegisterMemory(first, memory, 8)
        third = pk.new_BufferBase(first)  # shares the registration
        watch = weakref.ref(memory)
        del memory
        pk.delete_BufferBase(first)
        gc.collect()
        self.assertIsNotNone(watch())
        pk.BufferBase_UnregisterMemory(third)
        gc.collect()
        self.assertIsNone(watch())

    def test_interpreter_exit_while_the_library_drops_registered_memory(self):
        # Re-registering while frames in the old memory are queued leaves the
        # last use of that memory to the library thread, which drops queued
        # frames to reuse buffers; the process ends meanwhile.
        script = r"""
import sys, time
sys.path.insert(0, %r)
from support import pk, new
from test_images import Acq, streaming_camera
cam = streaming_camera("Mono8", 64, 64)
buffers = [new("BufferBase") for _ in range(3)]
for b in buffers:
    pk.BufferBase_RegisterMemory(b, bytearray(4096), 4096)
pk.Cam_SetUserBufferMode(cam)
for b in buffers:
    pk.Cam_AddUserBuffer(cam, b)
Acq.set_rate(5000)
end = time.time() + 0.5
while time.time() < end:
    for b in buffers:
        pk.BufferBase_RegisterMemory(b, bytearray(4096), 4096)
print("exiting")
"""
        here = os.path.dirname(os.path.abspath(__file__))
        proc = subprocess.run([sys.executable, "-c", script % here], cwd=here, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=300, env=dict(os.environ, PELKAR_MODULE_DIR=MODULE_DIR))
        self.assertEqual(proc.returncode, 0, proc.stderr.decode(errors="replace"))
        self.assertIn(b"exiting", proc.stdout)


if __name__ == "__main__":
    unittest.main()
