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
    KORVANE_BAD_IMAGE = 4,         /* the image is not a PE module that can be searched */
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
    /* A PE file's bytes as stored: each section at its file offset, as read
     * from disk. Absolute addresses in the code are those of the file's own
     * ImageBase. */
    KORVANE_LAYOUT_FILE = 0,
    /* An image as the loader mapped it: each section at its virtual address,
     * size at least the headers' SizeOfImage for every section to be found.
     * Absolute addresses in the code are taken as relocated for the base. */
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
 * means the file's ImageBase. With KORVANE_LAYOUT_FILE absolute addresses
 * read from the code are moved from the ImageBase to base; with
 * KORVANE_LAYOUT_MAPPED they are taken as they are, since the loader already
 * relocated them to base.
 *
 * Refused with KORVANE_BAD_IMAGE, as `korvane --verify` and `--scan` refuse
 * the file: an image that is no PE module, one cut short (a section claims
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

/* On Windows: resolves against a module loaded in the calling process, by
 * its handle (an HMODULE, as LoadLibraryW or GetModuleHandleW return it).
 * The module is read as the loader mapped it, at the address it is loaded
 * at, for its whole SizeOfImage. Elsewhere it returns
 * KORVANE_INVALID_ARGUMENT. */
KORVANE_API korvane_status korvane_resolve_module(const korvane_collection* collection, void* module,
                                                  korvane_resolution** resolution, korvane_error* error);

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

#ifdef __cplusplus
}
#endif

#endif /* KORVANE_KORVANE_H */
