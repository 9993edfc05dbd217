/* SPDX-License-Identifier: MIT */
/*
 * The reads a program makes most, without ctypes in between. A reader is
 * bound once to a library function and its leading arguments; calling it
 * is one C call, with the GIL released, that returns the value read.
 * Through ctypes every call converts each argument and prepares the call
 * anew, which costs more than the library call itself on the simulator.
 *
 * The library stays ctypes' (dq76180b.clib loads it): a reader is given
 * the address of the function. Without this module (built only where
 * Python's headers are) the package makes the same calls through ctypes.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <errno.h>
#include <stddef.h>

/* The shapes of the functions a reader calls, as the public header declares them. */
enum shape {
    READ_BYTE = 0, /* int f(unsigned char card, unsigned char part, unsigned char *out) */
    READ_ITEM = 1, /* int f(unsigned char card, unsigned char part, unsigned char item, unsigned *out) */
};

typedef int (*read_byte_fn)(unsigned char, unsigned char, unsigned char *);
typedef int (*read_item_fn)(unsigned char, unsigned char, unsigned char, unsigned *);

typedef struct {
    PyObject_HEAD
    vectorcallfunc vectorcall; /* a call goes here without a tuple of no arguments */
    void *function;
    int shape;
    unsigned char card, part, item;
    PyObject *fail; /* fail(code, name, errno) raises the package's exception */
    PyObject *name; /* the C function's name, for the exception */
} Reader;

static PyObject *reader_call(PyObject *object, PyObject *const *args, size_t nargsf, PyObject *kwnames) {
    Reader *self = (Reader *)object;
    (void)args;
    if (PyVectorcall_NARGS(nargsf) != 0 || (kwnames != NULL && PyTuple_GET_SIZE(kwnames) != 0)) {
        PyErr_SetString(PyExc_TypeError, "a reader takes no arguments");
        return NULL;
    }
    int result;
    int error;
    unsigned value = 0;
    Py_BEGIN_ALLOW_THREADS
    /* The errno of a failed driver request is part of its error; none before. */
    errno = 0;
    if (self->shape == READ_BYTE) {
        unsigned char byte = 0;
        result = ((read_byte_fn)self->function)(self->card, self->part, &byte);
        value = byte;
    } else {
        result = ((read_item_fn)self->function)(self->card, self->part, self->item, &value);
    }
    error = errno;
    Py_END_ALLOW_THREADS
    if (result == 0) return PyLong_FromUnsignedLong(value);
    PyObject *returned = PyObject_CallFunction(self->fail, "iOi", result, self->name, error);
    Py_XDECREF(returned);
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "the failure of a read raised nothing");
    return NULL;
}

static PyObject *reader_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) {
    static char *keywords[] = {"address", "shape", "card", "part", "item", "fail", "name", NULL};
    unsigned long long address;
    int shape;
    unsigned char card, part, item;
    PyObject *fail, *name;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "KibbbOU", keywords, &address, &shape, &card, &part, &item,
                                     &fail, &name))
        return NULL;
    if (address == 0 || (shape != READ_BYTE && shape != READ_ITEM) || !PyCallable_Check(fail)) {
        PyErr_SetString(PyExc_ValueError, "a reader needs a function's address, a known shape and a callable fail");
        return NULL;
    }
    Reader *self = (Reader *)type->tp_alloc(type, 0);
    if (self == NULL) return NULL;
    self->vectorcall = reader_call;
    self->function = (void *)(uintptr_t)address;
    self->shape = shape;
    self->card = card;
    self->part = part;
    self->item = item;
    Py_INCREF(fail);
    self->fail = fail;
    Py_INCREF(name);
    self->name = name;
    return (PyObject *)self;
}

static void reader_dealloc(PyObject *object) {
    Reader *self = (Reader *)object;
    Py_XDECREF(self->fail);
    Py_XDECREF(self->name);
    Py_TYPE(object)->tp_free(object);
}

static PyObject *reader_repr(PyObject *object) {
    Reader *self = (Reader *)object;
    return PyUnicode_FromFormat("<reader %U of card %d part %d>", self->name, self->card, self->part);
}

static PyTypeObject reader_type = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "dq76180b._fast_calls.Reader",
    .tp_basicsize = sizeof(Reader),
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_VECTORCALL,
    .tp_vectorcall_offset = offsetof(Reader, vectorcall),
    .tp_doc = PyDoc_STR("Reader(address, shape, card, part, item, fail, name): one read of a library function"),
    .tp_new = reader_new,
    .tp_dealloc = reader_dealloc,
    .tp_call = PyVectorcall_Call,
    .tp_repr = reader_repr,
};

static struct PyModuleDef module = {
    PyModuleDef_HEAD_INIT,
    .m_name = "dq76180b._fast_calls",
    .m_doc = PyDoc_STR("The reads a program makes most, without ctypes in between."),
    .m_size = -1,
};

PyMODINIT_FUNC PyInit__fast_calls(void) {
    if (PyType_Ready(&reader_type) < 0) return NULL;
    PyObject *m = PyModule_Create(&module);
    if (m == NULL) return NULL;
    if (PyModule_AddObjectRef(m, "Reader", (PyObject *)&reader_type) < 0 ||
        PyModule_AddIntConstant(m, "READ_BYTE", READ_BYTE) < 0 ||
        PyModule_AddIntConstant(m, "READ_ITEM", READ_ITEM) < 0) {
        Py_DECREF(m);
        return NULL;
    }
    return m;
}
