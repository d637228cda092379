/*
 * Korvane run-time library: find the entries of a signature collection in a
 * module, from a program of your own.
 *
 * A collection is the JSON Lines text that `korvane --exports --json` or
 * `korvane --addresses FILE --json` writes: one entry per line, each an
 * address of interest with the signature that finds it (or the reason it has
 * none). Load it once, resolve it against each module image you meet, and
 * read where every entry lies there.
 *
 *     korvane_collection* collection = NULL;
 *     korvane_error error;
 *     if (korvane_collection_load_file("game.jsonl", &collection, &error) != KORVANE_OK) {
 *         fprintf(stderr, "%s\n", error.message);
 *     }
 *     korvane_resolution* found = NULL;
 *     korvane_resolve(collection, bytes, size, KORVANE_LAYOUT_FILE, 0, &found, &error);
 *     korvane_entry entry;
 *     korvane_resolution_entry(found, 0, &entry);  // entry.status, entry.address
 *     korvane_resolution_free(found);
 *     korvane_collection_free(collection);
 *
 * Errors: every function that can fail returns a korvane_status and, when
 * given a korvane_error, fills it with the status and a message in UTF-8. The
 * library never throws, never ends the process and keeps no "last error":
 * everything it has to say is in the values it returns.
 *
 * Ownership: an object the library makes is the caller's until handed to its
 * free function. Texts the library returns (names, messages in a
 * korvane_error excepted) belong to the object they came from and live as
 * long as it does. Image bytes are only read, during the call they are given
 * to, and never outside the size given, whatever the image's headers say.
 *
 * Threads: a loaded collection is never changed by resolving it, so several
 * threads may resolve one collection at once, against the same image or
 * different ones. A resolution is likewise only read after it is made. Free
 * an object only when no other thread uses it. A resolution stays valid after
 * its collection is freed.
 *
 * Memory the library reads: image bytes lent to korvane_resolve are read as
 * plain memory during the call; the library installs no signal or exception
 * handler for them (it changes nothing of the process's handlers), so they
 * must stay mapped and unchanged until the call returns, as for memcpy. A
 * module given to korvane_resolve_module is read in place, likewise during
 * the call only: it must stay loaded, with its pages readable and
 * unchanged, until the call returns. The library checks when the call
 * begins that every page of its SizeOfImage is readable and refuses the
 * module (KORVANE_BAD_IMAGE) otherwise; it cannot guard against another
 * thread that unloads the module or takes a page away during the call,
 * which then faults in the calling thread like any other bad read. The
 * library's promise never to end the process holds for memory used as said
 * here.
 *
 * The header is plain C (C89 with <stddef.h> and <stdint.h>) and the
 * interface passes no C++ type, so any language with a C foreign-function
 * interface can use it.
 */
#ifndef KORVANE_KORVANE_H
#define KORVANE_KORVANE_H

#include <stddef.h>
#include <stdint.h>

/* KORVANE_API marks the functions of the interface. Define KORVANE_STATIC
 * before including this header when linking the static library; on Windows
 * the DLL is otherwise imported. */
#if defined(KORVANE_STATIC)
#define KORVANE_API
#elif defined(_WIN32)
#if defined(KORVANE_BUILDING_DLL)
#define KORVANE_API __declspec(dllexport)
#else
#define KORVANE_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define KORVANE_API __attribute__((visibility("default")))
#else
#define KORVANE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of the library, as "MAJOR.MINOR" (e.g. "1.7"). The returned
 * text is static. */
KORVANE_API const char* korvane_version(void);

/* What a call came to. */
typedef enum korvane_status {
    KORVANE_OK = 0,
    KORVANE_INVALID_ARGUMENT = 1,  /* a required pointer was NULL, or an index out of range */
    KORVANE_CANNOT_READ = 2,       /* the collection file could not be read */
    KORVANE_BAD_COLLECTION = 3,    /* the collection was refused (on loading, or by a resolve: see
                                      korvane_resolve); the message names the line */
    KORVANE_BAD_IMAGE = 4,         /* the image is not a PE or ELF module that can be searched */
    KORVANE_OUT_OF_MEMORY = 5,
    KORVANE_INTERNAL_ERROR = 6     /* a fault of the library itself; please report it */
} korvane_status;

/* Why a call failed. Owned by the caller (typically on its stack); every
 * function that takes one fills it, on success with KORVANE_OK and an empty
 * message. A message longer than the buffer is cut at a character boundary. */
typedef struct korvane_error {
    korvane_status status;
    char message[512]; /* UTF-8, zero-terminated */
} korvane_error;

/* A loaded collection: its entries in the order of the lines. */
typedef struct korvane_collection korvane_collection;

/* Reads a collection from size bytes of JSON Lines text (UTF-8; the text
 * needs no terminating zero). On success *collection receives a new
 * collection; on failure it receives NULL. A damaged line refuses the whole
 * text, with the message "line N: what is wrong", as `korvane --verify`
 * refuses it; so does a text without a single entry. Blank lines are
 * skipped, a line may end in CR LF. */
KORVANE_API korvane_status korvane_collection_load_text(const char* text, size_t size,
                                                        korvane_collection** collection, korvane_error* error);

/* Reads a collection from the file at path (UTF-8; any path works on Windows
 * too), as korvane_collection_load_text reads its text; a UTF-8 byte-order
 * mark at its start is skipped. A file that cannot be read, or a folder,
 * gives KORVANE_CANNOT_READ. */
KORVANE_API korvane_status korvane_collection_load_file(const char* path, korvane_collection** collection,
                                                        korvane_error* error);

/* The number of entries; 0 for NULL. */
KORVANE_API size_t korvane_collection_size(const korvane_collection* collection);

/* Frees a collection; NULL is allowed. Resolutions made from it stay valid. */
KORVANE_API void korvane_collection_free(korvane_collection* collection);

/* How the bytes of an image are laid out. */
typedef enum korvane_layout {
    /* A PE or ELF file's bytes as stored: each section at its file offset,
     * as read from disk. Absolute addresses in the code are those of the
     * file's own ImageBase (an ELF file's link-time base). */
    KORVANE_LAYOUT_FILE = 0,
    /* An image as the loader mapped it: each section at its virtual address,
     * size at least the headers' SizeOfImage (an ELF module: its loadable
     * segments' extent) for every section to be found. Absolute addresses in
     * the code are taken as relocated for the base. */
    KORVANE_LAYOUT_MAPPED = 1
} korvane_layout;

/* The collection resolved against one module image. */
typedef struct korvane_resolution korvane_resolution;

/* Searches the image for every entry's signature at once, in one pass over
 * each section (the sections' data as the file holds them, the headers left
 * out, as `korvane --scan` searches a PE file), and follows each entry that
 * matches exactly once to the address it stands for.
 *
 * image, size: the module's bytes, only read during the call.
 * layout: a korvane_layout value (taken as an int, so that any other value
 * can be refused, with KORVANE_INVALID_ARGUMENT, before it is ever used).
 * base: the address the module lies at, reported addresses are for it; 0
 * means the file's ImageBase (an ELF module's link-time base). With KORVANE_LAYOUT_FILE absolute addresses
 * read from the code are moved from the ImageBase to base; with
 * KORVANE_LAYOUT_MAPPED they are taken as they are, since the loader already
 * relocated them to base.
 *
 * Refused with KORVANE_BAD_IMAGE, as `korvane --verify` and `--scan` refuse
 * the file: an image that is no PE or ELF module, one cut short (a section claims
 * bytes past size, as when a damaged section count reads code as section
 * headers), and a base at which its sections would run past the top of the
 * address space of its width. Refused with KORVANE_BAD_COLLECTION: a
 * collection with an anchored entry too weak to search in this image (its
 * pattern and its anchors' targets each take more than 256 places there, or
 * the anchored entries together would cost more than a few passes over the
 * image); the message names its line. The time a resolve takes is thereby
 * bounded by a few passes over the image, whatever the collection holds.
 *
 * On success *resolution receives a new resolution; on failure NULL. */
KORVANE_API korvane_status korvane_resolve(const korvane_collection* collection, const void* image, size_t size,
                                           int layout, uint64_t base, korvane_resolution** resolution,
                                           korvane_error* error);

/* Resolves against a module loaded in the calling process, by its handle:
 * on Windows an HMODULE, as LoadLibraryW or GetModuleHandleW return it,
 * read for its whole SizeOfImage; elsewhere a handle dlopen returned
 * (dlopen(NULL, ...) for the program itself), read from the loadable
 * segments the dynamic linker mapped readable, with zeros in the gaps
 * between them. The module is read as the loader mapped it, at the address
 * it is loaded at. A handle of no module loaded now is refused with
 * KORVANE_INVALID_ARGUMENT. */
KORVANE_API korvane_status korvane_resolve_module(const korvane_collection* collection, void* module,
                                                  korvane_resolution** resolution, korvane_error* error);

/* The handle of a module loaded in the calling process, by its file name
 * ("libm.so.6", "kernel32.dll") or path (UTF-8), for korvane_resolve_module
 * and korvane_module_open_loaded. No reference is taken: the handle is good
 * while whoever loaded the module keeps it loaded. KORVANE_INVALID_ARGUMENT
 * when no loaded module has that name. Since 1.2. */
KORVANE_API korvane_status korvane_loaded_module(const char* name, void** module, korvane_error* error);

/* What became of one entry. An anchored entry (kind "anchored") resolves
 * like any other, its places being only those where its pattern matches AND
 * every one of its anchors holds (the field leads to its string, import or
 * callee): it is unique when its anchors keep exactly one place, however
 * many places its pattern alone matches. */
typedef enum korvane_entry_status {
    /* Exactly one place matches, and the entry's resolve record leads from it
     * to an address in the image: address holds it. */
    KORVANE_ENTRY_UNIQUE = 0,
    /* Several places match; match_count says how many. */
    KORVANE_ENTRY_AMBIGUOUS = 1,
    /* No place matches; or one does but its resolve record leads outside the
     * sections' data (match_count is then 1). */
    KORVANE_ENTRY_MISSING = 2,
    /* The collection holds no signature for the entry, only why none could
     * be made. */
    KORVANE_ENTRY_NO_SIGNATURE = 3
} korvane_entry_status;

/* The status as one word or phrase: "unique", "ambiguous", "missing",
 * "no signature". Static text; "unknown" for a value not listed above. */
KORVANE_API const char* korvane_entry_status_name(korvane_entry_status status);

/* One entry of a resolution. Filled by korvane_resolution_entry. */
typedef struct korvane_entry {
    korvane_entry_status status;
    uint64_t address;        /* unique: where the entry lies in the image; else 0 */
    size_t match_count;      /* places the signature matches (anchors holding); 0 without a signature */
    /* The entry's name, or NULL when it has none; owned by the resolution.
     * Always valid UTF-8 and whole: each byte of the collection's name that
     * is not part of a UTF-8 character (written \xHH in the collection),
     * and each NUL character in it, is given as U+FFFD, so the text after
     * them is kept and the name ends only at its terminating zero. */
    const char* name;
    uint64_t source_address; /* the entry's address in the build the collection was made on */
} korvane_entry;

/* The number of entries: that of the collection. 0 for NULL. */
KORVANE_API size_t korvane_resolution_size(const korvane_resolution* resolution);

/* Fills *entry with the entry at index (0-based, in collection order).
 * Returns KORVANE_INVALID_ARGUMENT, leaving *entry alone, for NULL pointers
 * or an index not below korvane_resolution_size. */
KORVANE_API korvane_status korvane_resolution_entry(const korvane_resolution* resolution, size_t index,
                                                    korvane_entry* entry);

/* Frees a resolution; NULL is allowed. */
KORVANE_API void korvane_resolution_free(korvane_resolution* resolution);

/* ------------------------------------------------------------------------
 * Interface version. The interface only grows within a major version: a
 * program built against MAJOR.MINOR runs with any library whose
 * korvane_interface_version() has the same major and a minor at least as
 * high. 1.0 resolved collections; 1.1 adds every other job below; 1.2
 * finds loaded modules by name and reads loaded shared objects outside
 * Windows.
 */
#define KORVANE_VERSION_MAJOR 1
#define KORVANE_VERSION_MINOR 2

/* The interface version of the library actually loaded, as
 * (major << 16) | minor. */
KORVANE_API uint32_t korvane_interface_version(void);

/* ------------------------------------------------------------------------
 * Texts and address lists the library makes: owned by the caller until
 * freed, like every other object.
 */
typedef struct korvane_text korvane_text;

/* The text's bytes (UTF-8), followed by a terminating zero that size does not
 * count; "" for NULL. */
KORVANE_API const char* korvane_text_data(const korvane_text* text);
KORVANE_API size_t korvane_text_size(const korvane_text* text);
KORVANE_API void korvane_text_free(korvane_text* text);

typedef struct korvane_addresses korvane_addresses;

/* The addresses in order; NULL when there are none (or for NULL). */
KORVANE_API const uint64_t* korvane_addresses_data(const korvane_addresses* addresses);
KORVANE_API size_t korvane_addresses_size(const korvane_addresses* addresses);
KORVANE_API void korvane_addresses_free(korvane_addresses* addresses);

/* ------------------------------------------------------------------------
 * Modules. A module is opened once and then serves every job: making
 * signatures and collections, verifying, searching, resolving and precise
 * conversions.
 *
 * Wildcard rules: the bits below choose which fields of the code a signature
 * leaves open (the command line's --wildcard options); KORVANE_RULES_DEFAULT
 * is its default. KORVANE_RULE_X64 decodes as 64-bit code and matters only
 * to korvane_convert: a module's own width decides how its code decodes.
 *
 * Threads: the jobs of one module may be called from several threads; those
 * that make signatures (korvane_make_signatures, korvane_make_collection,
 * korvane_verify) take turns on it, the others run at once. Free a module
 * only when no other thread uses it; everything made from it stays valid
 * after it is freed.
 */
#define KORVANE_RULE_RELOCATIONS 0x1u       /* absolute and rip-relative addresses, rel32 calls and jumps */
#define KORVANE_RULE_STRUCT_OFFSETS 0x10u   /* displacements from registers other than esp/ebp */
#define KORVANE_RULE_STACK_OFFSETS 0x100u   /* displacements from the stack and frame registers */
#define KORVANE_RULE_IMMEDIATES 0x1000u     /* immediates of instructions that are not jumps or calls */
#define KORVANE_RULE_JUMP_OFFSETS 0x10000u  /* relative offsets of jumps of any width */
#define KORVANE_RULE_X64 0x10000000u        /* korvane_convert: decode as 64-bit code */
#define KORVANE_RULES_DEFAULT (KORVANE_RULE_RELOCATIONS | KORVANE_RULE_STRUCT_OFFSETS)

typedef struct korvane_module korvane_module;

/* Opens the PE or ELF file at path (UTF-8), as `korvane --module PATH` does.
 * base is where the module is loaded (0: the file's ImageBase, an ELF
 * module's link-time base), rules the wildcard rules of the signatures made
 * from it. KORVANE_CANNOT_READ for a file that cannot be opened,
 * KORVANE_BAD_IMAGE for one that is no searchable PE or ELF module;
 * KORVANE_INVALID_ARGUMENT for rules with unknown bits. */
KORVANE_API korvane_status korvane_module_open_file(const char* path, uint64_t base, uint32_t rules,
                                                    korvane_module** module, korvane_error* error);

/* Opens a module from size bytes in a korvane_layout (taken as an int), as
 * korvane_resolve reads them; the bytes are copied, so they may change or go
 * once the call returns. Such a module can be searched, resolved against and
 * made signatures of (the same as from its file, for the same bytes and
 * base); korvane_verify and precise conversions need a module opened from its
 * file and refuse it with KORVANE_INVALID_ARGUMENT. */
KORVANE_API korvane_status korvane_module_open_image(const void* image, size_t size, int layout, uint64_t base,
                                                     uint32_t rules, korvane_module** module, korvane_error* error);

/* A module loaded in the calling process, by its handle (an HMODULE on
 * Windows, a dlopen handle elsewhere), read as korvane_resolve_module reads
 * it and copied as korvane_module_open_image copies. */
KORVANE_API korvane_status korvane_module_open_loaded(void* loaded, uint32_t rules, korvane_module** module,
                                                      korvane_error* error);

/* 1 for a PE32+ or ELF64 module, whose code decodes as 64-bit code; 0 otherwise and for NULL. */
KORVANE_API int korvane_module_is_x64(const korvane_module* module);
/* The base the module's addresses are for; 0 for NULL. */
KORVANE_API uint64_t korvane_module_base(const korvane_module* module);
KORVANE_API void korvane_module_free(korvane_module* module);

/* Every place the pattern matches in the module, searched as `korvane --find
 * PATTERN --scan FILE` searches it (each section's data, in section order,
 * then by address), as addresses at the module's base. pattern and mask hold
 * length bytes; a mask byte is 0xFF (solid), 0x00 (wildcard), 0xF0 or 0x0F
 * (half given). A pattern of wildcards only is refused. */
KORVANE_API korvane_status korvane_module_search(const korvane_module* module, const uint8_t* pattern,
                                                 const uint8_t* mask, size_t length, korvane_addresses** matches,
                                                 korvane_error* error);

/* Resolves a collection against the module, as korvane_resolve does against
 * its bytes. */
KORVANE_API korvane_status korvane_resolve_in_module(const korvane_collection* collection,
                                                     const korvane_module* module, korvane_resolution** resolution,
                                                     korvane_error* error);

/* Fills entries[0..count) at once; count must equal korvane_resolution_size
 * (else KORVANE_INVALID_ARGUMENT, entries left alone). */
KORVANE_API korvane_status korvane_resolution_entries(const korvane_resolution* resolution, korvane_entry* entries,
                                                      size_t count);

/* ------------------------------------------------------------------------
 * Signatures. A pattern is bytes and a mask of the same length, as in
 * korvane_module_search.
 */
typedef struct korvane_make_options {
    size_t max_length;   /* bytes of a signature up to its last solid byte; 0: 256, the command line's default */
    int cross_functions; /* nonzero: a signature may run on past the end of its function */
} korvane_make_options;

typedef enum korvane_signature_kind {
    KORVANE_KIND_DIRECT = 0,    /* matches at the address itself */
    KORVANE_KIND_INNER = 1,     /* matches later in the same function: address = match + delta */
    KORVANE_KIND_REFERENCE = 2, /* matches an instruction that refers to the address */
    KORVANE_KIND_ANCHORED = 3   /* a pattern that matches several places, and anchors that keep one */
} korvane_signature_kind;

/* "direct", "inner", "reference", "anchored"; "unknown" for other values. */
KORVANE_API const char* korvane_signature_kind_name(korvane_signature_kind kind);

/* How the address follows from a match M (of a signature, or for an anchor
 * the field it follows). */
typedef enum korvane_field_type {
    KORVANE_FIELD_DELTA = 0, /* M + delta */
    KORVANE_FIELD_REL32 = 1, /* M + end + the signed 32-bit value at M + field */
    KORVANE_FIELD_ABS32 = 2, /* the 32-bit value at M + field */
    KORVANE_FIELD_ABS64 = 3  /* the 64-bit value at M + field */
} korvane_field_type;

typedef struct korvane_field {
    korvane_field_type type;
    int64_t delta;  /* DELTA only */
    uint32_t field; /* REL32, ABS32, ABS64 */
    uint32_t end;   /* REL32 only */
} korvane_field;

typedef struct korvane_signatures korvane_signatures;

/* Makes the signature of each of count addresses, as `korvane --at` and
 * `--addresses` make them (options NULL: the defaults). One address that
 * gets no signature is no failure: its entry says why. Refused with
 * KORVANE_INVALID_ARGUMENT for a module opened from bytes. */
KORVANE_API korvane_status korvane_make_signatures(korvane_module* module, const uint64_t* addresses, size_t count,
                                                   const korvane_make_options* options,
                                                   korvane_signatures** signatures, korvane_error* error);

KORVANE_API size_t korvane_signatures_size(const korvane_signatures* signatures);

/* One made signature, or why there is none. Pointers belong to the
 * signatures object. */
typedef struct korvane_signature {
    uint64_t address;           /* the address asked for */
    const char* reason;         /* NULL when made; else why no signature leads there */
    korvane_signature_kind kind;
    uint64_t match;             /* where the pattern matches (with its anchors holding) */
    korvane_field resolve;      /* from the match to the address */
    int x64;                    /* the rows were decoded as 64-bit code */
    const uint8_t* pattern;     /* length bytes, ending at the last solid byte */
    const uint8_t* mask;
    size_t length;
    const char* text;           /* the pattern as "55 8B EC ?? " */
    size_t pattern_matches;     /* places the pattern alone matches: above 1 only when anchored */
    size_t anchor_count;
    size_t row_count;
} korvane_signature;

KORVANE_API korvane_status korvane_signatures_get(const korvane_signatures* signatures, size_t index,
                                                  korvane_signature* signature);

typedef enum korvane_anchor_target {
    KORVANE_ANCHOR_STRING = 0,       /* the field leads to this text and its terminating zero */
    KORVANE_ANCHOR_UTF16_STRING = 1, /* the same in UTF-16LE */
    KORVANE_ANCHOR_IMPORT = 2,       /* to the import address table slot of "dll!name" */
    KORVANE_ANCHOR_SIGNATURE = 3     /* to code that matches pattern */
} korvane_anchor_target;

typedef struct korvane_anchor {
    korvane_field field;         /* REL32, ABS32 or ABS64, offsets from the match */
    korvane_anchor_target target;
    const char* text;            /* STRING, UTF16_STRING, IMPORT; else "" */
    const uint8_t* pattern;      /* SIGNATURE: length bytes; else length 0 */
    const uint8_t* mask;
    size_t length;
} korvane_anchor;

KORVANE_API korvane_status korvane_signatures_anchor(const korvane_signatures* signatures, size_t index,
                                                     size_t anchor_index, korvane_anchor* anchor);

/* One instruction of a listing, as the command line lists it. */
typedef struct korvane_row {
    const char* address;  /* "00401000" */
    const char* bytes;    /* "55 8B EC" */
    const char* assembly; /* "push ebp" */
} korvane_row;

KORVANE_API korvane_status korvane_signatures_row(const korvane_signatures* signatures, size_t index,
                                                  size_t row_index, korvane_row* row);

/* The signature's line of a collection, as `korvane --addresses FILE
 * --json` writes it (line feed included); name NULL writes "name": null. */
KORVANE_API korvane_status korvane_signatures_line(const korvane_signatures* signatures, size_t index,
                                                   const char* name, korvane_text** line, korvane_error* error);

KORVANE_API void korvane_signatures_free(korvane_signatures* signatures);

/* ------------------------------------------------------------------------
 * Collections made, and verified.
 */
typedef struct korvane_named_address {
    uint64_t address;
    const char* name; /* UTF-8, or NULL for none */
} korvane_named_address;

/* The JSON Lines text of a collection, byte for byte as `korvane --module
 * PATH [--exports] [--addresses FILE] --json` writes it: the count
 * addresses first, then, when with_exports is nonzero, every exported
 * function in export-table order. A module whose export table is damaged is
 * refused with KORVANE_BAD_IMAGE when exports are asked for. */
KORVANE_API korvane_status korvane_make_collection(korvane_module* module, const korvane_named_address* addresses,
                                                   size_t count, int with_exports,
                                                   const korvane_make_options* options, korvane_text** collection,
                                                   korvane_error* error);

/* One entry of a loaded collection, as its line holds it. */
typedef struct korvane_collection_entry {
    const char* name;       /* as in korvane_entry; NULL for none */
    uint64_t address;       /* in the build the collection was made on */
    int x64;
    const char* error;      /* NULL when the entry holds a signature; else why it has none */
    korvane_signature_kind kind;
    korvane_field resolve;
    const uint8_t* pattern;
    const uint8_t* mask;
    size_t length;
    size_t anchor_count;
    size_t line;            /* 1-based line of the text */
} korvane_collection_entry;

KORVANE_API korvane_status korvane_collection_entry_at(const korvane_collection* collection, size_t index,
                                                       korvane_collection_entry* entry);

typedef enum korvane_verdict_status {
    KORVANE_VERDICT_UNIQUE = 0,    /* one match in the new build */
    KORVANE_VERDICT_AMBIGUOUS = 1, /* several matches */
    KORVANE_VERDICT_MISSING = 2,   /* no match (and, with an update, not placed) */
    KORVANE_VERDICT_UNSIGNED = 3,  /* the collection held no signature (and, with an update, not placed) */
    KORVANE_VERDICT_UPDATED = 4,   /* placed by the update, with a fresh signature */
    KORVANE_VERDICT_LOCATED = 5,   /* placed by the update, but no signature tells it apart */
    KORVANE_VERDICT_SUSPECT = 6    /* one match, but its code is unlike the old function's, and the update placed it nowhere */
} korvane_verdict_status;

/* "unique", "ambiguous", "missing", "unsigned", "updated", "located", "suspect". */
KORVANE_API const char* korvane_verdict_status_name(korvane_verdict_status status);

typedef struct korvane_verification korvane_verification;

/* Checks the collection against new_build, as `korvane --verify NEW
 * --signatures FILE` does; with old_build (the build the collection was made
 * on) also updates it as `--update --module OLD` does. Both modules must be
 * opened from their files, with the same rules. A collection with an entry
 * too weak to search is refused (KORVANE_BAD_COLLECTION, naming its line). */
KORVANE_API korvane_status korvane_verify(const korvane_collection* collection, korvane_module* new_build,
                                          korvane_module* old_build, const korvane_make_options* options,
                                          korvane_verification** verification, korvane_error* error);

KORVANE_API size_t korvane_verification_size(const korvane_verification* verification);

typedef struct korvane_verdict {
    korvane_verdict_status status;
    const char* name;            /* the entry's, as in korvane_entry */
    uint64_t address;            /* the entry's, in the old build */
    size_t match_count;
    int has_resolved;
    uint64_t resolved;           /* unique, updated or located: the address in the new build */
    const char* export_name;     /* the new build's export at resolved, or NULL */
    const char* clues;           /* updated or located: what placed it; else "" */
    const char* note;            /* why it was not placed, or why a located one got no signature; else "" */
} korvane_verdict;

/* Fills verdicts[0..count) at once; count must equal korvane_verification_size. */
KORVANE_API korvane_status korvane_verification_entries(const korvane_verification* verification,
                                                        korvane_verdict* verdicts, size_t count);

/* The verdicts as `korvane --verify ... --json` prints them; the line of an
 * entry an update placed reads back as a collection entry of the new build.
 * Owned by the verification. */
KORVANE_API const char* korvane_verification_lines(const korvane_verification* verification);

KORVANE_API void korvane_verification_free(korvane_verification* verification);

/* ------------------------------------------------------------------------
 * Formats and conversions.
 */
typedef enum korvane_format {
    KORVANE_FORMAT_IDA = 0,    /* "FF 15 ? ? 83" */
    KORVANE_FORMAT_X64DBG = 1, /* "FF 15 ?? ?? 83" */
    KORVANE_FORMAT_C = 2,      /* "\xFF\x15\x00\x00\x83" "xx??x" */
    KORVANE_FORMAT_MASK = 3,   /* "0xFF, 0x15, 0x00, 0x00, 0x83 0b11001" */
    KORVANE_FORMAT_YARA = 4    /* a rule, several lines */
} korvane_format;

/* A pattern in a format, as `korvane --format NAME` writes it. The rule
 * (yara) is named rule_name (NULL: "signature_" and address) and tells
 * address, x64 and base; the other formats ignore them. Refused with
 * KORVANE_INVALID_ARGUMENT: a half-given byte in a format that cannot write
 * one (ida, c, mask), a rule name the rule language does not take, a
 * pattern of wildcards only. */
KORVANE_API korvane_status korvane_format_pattern(const uint8_t* pattern, const uint8_t* mask, size_t length,
                                                  int format, const char* rule_name, uint64_t address, int x64,
                                                  uint64_t base, korvane_text** text, korvane_error* error);

/* A made signature in a format, named and placed as `korvane --at ADDRESS
 * --format NAME` names it. An anchored signature is refused
 * (KORVANE_INVALID_ARGUMENT) as the command line refuses it: its pattern
 * alone is not unique, so no format can carry it. */
KORVANE_API korvane_status korvane_format_signature(const korvane_signatures* signatures, size_t index, int format,
                                                    const char* rule_name, korvane_text** text,
                                                    korvane_error* error);

/* Reads a pattern text in any form the formats write (and "55 8B ?? "), as
 * `korvane --find` reads it, into pattern and mask, each of capacity bytes.
 * *length receives the pattern's length, also when capacity is too small
 * (then KORVANE_INVALID_ARGUMENT, nothing written); a capacity of the text's
 * length always suffices. A text that is no pattern gives
 * KORVANE_INVALID_ARGUMENT with the command line's words. */
KORVANE_API korvane_status korvane_parse_pattern(const char* text, uint8_t* pattern, uint8_t* mask,
                                                 size_t capacity, size_t* length, korvane_error* error);

typedef struct korvane_conversion korvane_conversion;

/* Converts size bytes of code that lie at address, as `korvane --convert`
 * (and the dialog) converts them: rules choose the wildcards and the mode.
 * precise: a module opened from its file, whose base relocations then decide
 * which absolute fields are addresses (precise mode); NULL for none. */
KORVANE_API korvane_status korvane_convert(const void* code, size_t size, uint64_t address, uint32_t rules,
                                           const korvane_module* precise, korvane_conversion** conversion,
                                           korvane_error* error);

KORVANE_API size_t korvane_conversion_size(const korvane_conversion* conversion);
KORVANE_API korvane_status korvane_conversion_row(const korvane_conversion* conversion, size_t index,
                                                  korvane_row* row);
/* The signature of every converted byte: pattern, mask and length; text
 * "55 8B EC ?? ". Owned by the conversion. */
KORVANE_API korvane_status korvane_conversion_signature(const korvane_conversion* conversion,
                                                        const uint8_t** pattern, const uint8_t** mask,
                                                        size_t* length, const char** text);
KORVANE_API int korvane_conversion_is_x64(const korvane_conversion* conversion);
KORVANE_API void korvane_conversion_free(korvane_conversion* conversion);

#ifdef __cplusplus
}
#endif

#endif /* KORVANE_KORVANE_H */
