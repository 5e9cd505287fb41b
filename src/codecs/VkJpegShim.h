/* C-only shim over libjpeg for the Zipx JPEG compressor's coefficient reader. libjpeg
 * reports errors by calling its error exit, which here jumps (longjmp) back to the
 * shim function that made the call; every shim function is plain C, so no jump ever
 * crosses a C++ frame. The functions return 0 on success and -1 on failure, with the
 * library's message in vkjs_message. The byte source is a callback; a callback that
 * fails returns -1, which ends the read with "Input file read error". */
#ifndef VESK_VKJPEGSHIM_H
#define VESK_VKJPEGSHIM_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct vkjs_reader vkjs_reader;

/* Up to Size bytes into Buffer; 0 at the end of the stream, -1 on failure. */
typedef int (*vkjs_read_fn)(void* Arg, unsigned char* Buffer, int Size);

/* Null when memory is short. */
vkjs_reader* vkjs_create(void);
/* Frees the decompression object and everything allocated for it. */
void vkjs_destroy(vkjs_reader* R);
const char* vkjs_message(const vkjs_reader* R);

/* Creates the decompression object over the byte source, keeping COM markers, with at
 * most MaxMemory bytes for the coefficient arrays. */
int vkjs_open(vkjs_reader* R, vkjs_read_fn Read, void* Arg, long MaxMemory);
/* Reads the markers up to the first SOS (an image is required). */
int vkjs_read_header(vkjs_reader* R);
/* Decodes every scan into the coefficient arrays, all in memory, reading on to EOI. */
int vkjs_read_coefficients(vkjs_reader* R);
/* Reads the markers up to EOI and frees the coefficient arrays. */
int vkjs_finish(vkjs_reader* R);

/* Stream facts: bytes delivered by the source, and the offsets of the 0xFF bytes of the
 * first SOS marker and of the EOI marker (0 until read). */
long vkjs_bytes_read(const vkjs_reader* R);
long vkjs_sos_offset(const vkjs_reader* R);
long vkjs_eoi_offset(const vkjs_reader* R);

/* Frame and scan facts after vkjs_read_header. */
typedef struct {
    int width, height, precision, components;
    int progressive, arithmetic;
    int comps_in_scan;
    int scan_in_frame_order; /* the scan's components are the frame's, in frame order */
    int restart_interval;
    int scans_read; /* after vkjs_read_coefficients */
} vkjs_info;
void vkjs_get_info(const vkjs_reader* R, vkjs_info* Info);

/* One component: sampling factors, blocks, and its quantisation table in natural order
 * (all zero when the table is missing). */
typedef struct {
    int h, v;
    int width_in_blocks, height_in_blocks;
    unsigned short quant[64];
} vkjs_component;
int vkjs_get_component(const vkjs_reader* R, int Index, vkjs_component* Comp);

/* Pointers to the first Rows block rows of component Index after
 * vkjs_read_coefficients (each row a run of blocks of 64 coefficients in natural
 * order). The arrays are all in memory, so the pointers stay valid until
 * vkjs_destroy. */
int vkjs_block_rows(vkjs_reader* R, int Index, const short** Rows, int RowCount);

#ifdef __cplusplus
}
#endif

#endif
