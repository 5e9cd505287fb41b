/* libjpeg behind setjmp/longjmp, for the Zipx JPEG coefficient reader. Every function
 * here that calls into the library sets its own jump point first; the error exit and
 * every warning jump back to it with the formatted message, so a read with a warning
 * never completes. */
#include "VkJpegShim.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jerror.h>
#include <jpeglib.h>

#define VKJS_BUFFER_SIZE 4096

/* The stream source: libjpeg's source manager with the offsets the compressor needs. */
typedef struct {
    struct jpeg_source_mgr pub;
    long BytesRead; /* bytes delivered since init_source */
    long SosOffset; /* offset of the 0xFF of the first SOS marker; 0 until read */
    long EoiOffset; /* offset of the 0xFF of the EOI marker; 0 until read */
    vkjs_read_fn read;
    void* arg;
    boolean start_of_file;
    JOCTET buffer[VKJS_BUFFER_SIZE];
} vkjs_source;

typedef struct {
    struct jpeg_error_mgr pub;
    jmp_buf jump;
    int armed;
} vkjs_error;

struct vkjs_reader {
    struct jpeg_decompress_struct cinfo;
    vkjs_error err;
    vkjs_source* src;
    jvirt_barray_ptr* coefs;
    int created;
    char message[JMSG_LENGTH_MAX];
};

static void vkjs_error_exit(j_common_ptr cinfo) {
    vkjs_reader* r = (vkjs_reader*)cinfo->client_data;
    (*cinfo->err->format_message)(cinfo, r->message);
    longjmp(r->err.jump, 1);
}

static void vkjs_emit_message(j_common_ptr cinfo, int msg_level) {
    if (msg_level < 0) {
        /* A warning ends the read like an error: data the library had to guess at
         * cannot be given back byte for byte. */
        vkjs_error_exit(cinfo);
    }
}

static void vkjs_output_message(j_common_ptr cinfo) {
    (void)cinfo;
}

static void init_source(j_decompress_ptr cinfo) {
    vkjs_source* s = (vkjs_source*)cinfo->src;
    s->start_of_file = TRUE;
    s->BytesRead = 0;
    s->SosOffset = 0;
    s->EoiOffset = 0;
}

static boolean fill_input_buffer(j_decompress_ptr cinfo) {
    vkjs_source* s = (vkjs_source*)cinfo->src;
    int n = s->read(s->arg, s->buffer, VKJS_BUFFER_SIZE);
    if (n < 0) {
        ERREXIT(cinfo, JERR_FILE_READ);
    }
    if (n == 0) {
        if (s->start_of_file) {
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        }
        WARNMS(cinfo, JWRN_JPEG_EOF);
        /* Not reached: warnings end the read. A made-up EOI otherwise. */
        s->buffer[0] = (JOCTET)0xFF;
        s->buffer[1] = (JOCTET)JPEG_EOI;
        n = 2;
    } else {
        s->BytesRead += n;
    }
    s->pub.next_input_byte = s->buffer;
    s->pub.bytes_in_buffer = (size_t)n;
    s->start_of_file = FALSE;
    return TRUE;
}

static void skip_input_data(j_decompress_ptr cinfo, long num_bytes) {
    struct jpeg_source_mgr* src = cinfo->src;
    if (num_bytes > 0) {
        while (num_bytes > (long)src->bytes_in_buffer) {
            num_bytes -= (long)src->bytes_in_buffer;
            (void)(*src->fill_input_buffer)(cinfo);
        }
        src->next_input_byte += (size_t)num_bytes;
        src->bytes_in_buffer -= (size_t)num_bytes;
    }
}

static void term_source(j_decompress_ptr cinfo) {
    (void)cinfo;
}

/* The stream position: bytes delivered minus those still buffered. */
static long position(const vkjs_reader* R) {
    return R->src->BytesRead - (long)R->src->pub.bytes_in_buffer;
}

/* JpegStreamSource: the source manager and its buffer come from the permanent pool. */
static void JpegStreamSource(j_decompress_ptr cinfo, vkjs_read_fn Read, void* Arg) {
    vkjs_source* s;
    if (cinfo->src == NULL) {
        cinfo->src = (struct jpeg_source_mgr*)(*cinfo->mem->alloc_small)((j_common_ptr)cinfo, JPOOL_PERMANENT,
                                                                         sizeof(vkjs_source));
    }
    s = (vkjs_source*)cinfo->src;
    s->pub.init_source = init_source;
    s->pub.fill_input_buffer = fill_input_buffer;
    s->pub.skip_input_data = skip_input_data;
    s->pub.resync_to_restart = jpeg_resync_to_restart;
    s->pub.term_source = term_source;
    s->read = Read;
    s->arg = Arg;
    s->pub.bytes_in_buffer = 0;
    s->pub.next_input_byte = NULL;
}

vkjs_reader* vkjs_create(void) {
    vkjs_reader* r = (vkjs_reader*)calloc(1, sizeof(vkjs_reader));
    return r;
}

void vkjs_destroy(vkjs_reader* R) {
    if (R == NULL) {
        return;
    }
    if (R->created) {
        /* Destroying never calls the error exit. */
        jpeg_destroy_decompress(&R->cinfo);
    }
    free(R);
}

const char* vkjs_message(const vkjs_reader* R) {
    return R->message;
}

int vkjs_open(vkjs_reader* R, vkjs_read_fn Read, void* Arg, long MaxMemory) {
    R->cinfo.err = jpeg_std_error(&R->err.pub);
    R->err.pub.error_exit = vkjs_error_exit;
    R->err.pub.emit_message = vkjs_emit_message;
    R->err.pub.output_message = vkjs_output_message;
    R->err.pub.trace_level = 0;
    R->cinfo.client_data = R;
    if (setjmp(R->err.jump)) {
        return -1;
    }
    jpeg_create_decompress(&R->cinfo);
    R->created = 1;
    if (MaxMemory > 0) {
        R->cinfo.mem->max_memory_to_use = MaxMemory;
    }
    JpegStreamSource(&R->cinfo, Read, Arg);
    R->src = (vkjs_source*)R->cinfo.src;
    jpeg_save_markers(&R->cinfo, JPEG_COM, 0xFFFF);
    return 0;
}

int vkjs_read_header(vkjs_reader* R) {
    if (setjmp(R->err.jump)) {
        return -1;
    }
    jpeg_read_header(&R->cinfo, TRUE);
    /* The reader stands just behind the SOS segment, whose length follows from its
     * component count; the marker's 0xFF lies that far back. */
    R->src->SosOffset = position(R) - (2 + 6 + 2 * R->cinfo.comps_in_scan);
    return 0;
}

int vkjs_read_coefficients(vkjs_reader* R) {
    if (setjmp(R->err.jump)) {
        return -1;
    }
    R->coefs = jpeg_read_coefficients(&R->cinfo);
    if (R->coefs == NULL) {
        strcpy(R->message, "JPEG coefficients could not be read");
        return -1;
    }
    /* With a source that never suspends, reading the coefficients returns only once the
     * marker reader has passed the EOI marker; it stands just behind it. Finishing later
     * reads nothing more (and frees the arrays). */
    R->src->EoiOffset = position(R) - 2;
    return 0;
}

int vkjs_finish(vkjs_reader* R) {
    if (setjmp(R->err.jump)) {
        return -1;
    }
    R->coefs = NULL; /* freed by finishing */
    jpeg_finish_decompress(&R->cinfo);
    /* The marker reader stops right after the EOI marker. */
    R->src->EoiOffset = position(R) - 2;
    return 0;
}

long vkjs_bytes_read(const vkjs_reader* R) {
    return R->src != NULL ? R->src->BytesRead : 0;
}

long vkjs_sos_offset(const vkjs_reader* R) {
    return R->src != NULL ? R->src->SosOffset : 0;
}

long vkjs_eoi_offset(const vkjs_reader* R) {
    return R->src != NULL ? R->src->EoiOffset : 0;
}

void vkjs_get_info(const vkjs_reader* R, vkjs_info* Info) {
    const struct jpeg_decompress_struct* c = &R->cinfo;
    int i;
    memset(Info, 0, sizeof *Info);
    Info->width = (int)c->image_width;
    Info->height = (int)c->image_height;
    Info->precision = c->data_precision;
    Info->components = c->num_components;
    Info->progressive = c->progressive_mode ? 1 : 0;
    Info->arithmetic = c->arith_code ? 1 : 0;
    Info->comps_in_scan = c->comps_in_scan;
    Info->scan_in_frame_order = c->comps_in_scan == c->num_components;
    for (i = 0; i < c->comps_in_scan && Info->scan_in_frame_order; ++i) {
        if (c->cur_comp_info[i] != &c->comp_info[i]) {
            Info->scan_in_frame_order = 0;
        }
    }
    Info->restart_interval = (int)c->restart_interval;
    Info->scans_read = c->input_scan_number;
}

int vkjs_get_component(const vkjs_reader* R, int Index, vkjs_component* Comp) {
    const jpeg_component_info* ci;
    const JQUANT_TBL* q;
    int i;
    if (Index < 0 || Index >= R->cinfo.num_components) {
        return -1;
    }
    ci = &R->cinfo.comp_info[Index];
    memset(Comp, 0, sizeof *Comp);
    Comp->h = ci->h_samp_factor;
    Comp->v = ci->v_samp_factor;
    Comp->width_in_blocks = (int)ci->width_in_blocks;
    Comp->height_in_blocks = (int)ci->height_in_blocks;
    q = ci->quant_table != NULL ? ci->quant_table
                                : (ci->quant_tbl_no >= 0 && ci->quant_tbl_no < NUM_QUANT_TBLS
                                       ? R->cinfo.quant_tbl_ptrs[ci->quant_tbl_no]
                                       : NULL);
    if (q != NULL) {
        for (i = 0; i < 64; ++i) {
            Comp->quant[i] = q->quantval[i];
        }
    }
    return 0;
}

int vkjs_block_rows(vkjs_reader* R, int Index, const short** Rows, int RowCount) {
    int i;
    if (R->coefs == NULL || Index < 0 || Index >= R->cinfo.num_components) {
        return -1;
    }
    if (setjmp(R->err.jump)) {
        return -1;
    }
    for (i = 0; i < RowCount; ++i) {
        JBLOCKARRAY a = (*R->cinfo.mem->access_virt_barray)((j_common_ptr)&R->cinfo, R->coefs[Index],
                                                            (JDIMENSION)i, 1, FALSE);
        Rows[i] = (const short*)a[0][0];
    }
    return 0;
}
