/* A library with the exports of the 7-Zip library that fails one of the bridge's checks:
   FAKE_VDTOR reports interfaces with a virtual destructor, FAKE_TABLE gives class ids of
   the wrong length, FAKE_PROBE answers the handler table but makes no objects. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

/* Exports the 7-Zip library's entry points with fixed answers: one format, handler properties
   returned as strings, and a module property chosen by the build switches. Each string keeps its
   byte length in a 32-bit word just before the pointer handed out. SysStringByteLen reads that
   word, and SysFreeString steps back over it to free the block. VariantClear frees a value only
   when its tag is 8, the tag every handler property gets. CreateObject never makes an object and
   always returns the same failure code. */
typedef int32_t HRESULT;

typedef struct {
    uint16_t vt, r1, r2, r3;
    union {
        uint32_t ul;
        uint64_t uh;
        wchar_t* bstr;
    } u;
} PV;

static wchar_t* Alloc(const void* data, uint32_t bytes) {
    /* Zeroed, so a zero wchar_t follows the data: "7z" with 4-byte wchar_t takes 4 + 8 + 4 = 16
       bytes. */
    char* p = calloc(1, sizeof(uint32_t) + bytes + sizeof(wchar_t));
    if (p == NULL) {
        return NULL;
    }
    memcpy(p, &bytes, sizeof bytes);
    memcpy(p + sizeof(uint32_t), data, bytes);
    return (wchar_t*)(p + sizeof(uint32_t));
}

wchar_t* SysAllocString(const wchar_t* s) {
    return Alloc(s, (uint32_t)(wcslen(s) * sizeof(wchar_t)));
}

void SysFreeString(wchar_t* s) {
    if (s != NULL) {
        free((char*)s - sizeof(uint32_t));
    }
}

uint32_t SysStringByteLen(wchar_t* s) {
    uint32_t n = 0;
    if (s != NULL) {
        memcpy(&n, (char*)s - sizeof(uint32_t), sizeof n);
    }
    return n;
}

HRESULT VariantClear(PV* v) {
    if (v->vt == 8) {
        SysFreeString(v->u.bstr);
    }
    memset(v, 0, sizeof *v);
    return 0;
}

HRESULT GetModuleProp(uint32_t id, PV* v) {
    memset(v, 0, sizeof *v);
    v->vt = 19;
#ifdef FAKE_VDTOR
    v->u.ul = id == 0 ? 1 : 0x170000;
#else
    v->u.ul = id == 0 ? 0 : 0x170000;
#endif
    return 0;
}

HRESULT GetNumberOfFormats(uint32_t* n) {
    *n = 1;
    return 0;
}

HRESULT GetHandlerProperty2(uint32_t index, uint32_t id, PV* v) {
    static const unsigned char classId[16] = {0x69, 0x0F, 0x17, 0x23, 0xC1, 0x40, 0x8A, 0x27,
                                              0x10, 0x00, 0x00, 0x01, 0x10, 0x07, 0x00, 0x00};
    (void)index;
    memset(v, 0, sizeof *v);
    v->vt = 8;
    if (id == 0) {
        v->u.bstr = SysAllocString(L"7z");
    } else {
#ifdef FAKE_TABLE
        /* Only 8 bytes, so SysStringByteLen reports 8 where the other build reports 16. */
        v->u.bstr = Alloc(classId, 8);
#else
        v->u.bstr = Alloc(classId, 16);
#endif
    }
    return 0;
}

HRESULT CreateObject(const void* classId, const void* iid, void** out) {
    (void)classId;
    (void)iid;
    *out = NULL;
    return (HRESULT)0x80004002u;
}
