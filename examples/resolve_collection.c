/* resolve_collection COLLECTION MODULE
 *
 * Resolves a signature collection against the PE file MODULE and prints one
 * line per entry, in order: the entry's name (or "-"), a tab, and the address
 * in upper-case hexadecimal when the entry is unique, else its status. */

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>

#include <korvane/korvane.h>

/* Reads the whole file into a malloc'd buffer that the caller frees; returns NULL when the file
   cannot be opened, is empty, its size cannot be found, or it is read short. */
static unsigned char* ReadFile(const char* path, size_t* size)
{
    FILE* file = fopen(path, "rb");
    unsigned char* bytes = NULL;
    long length = 0;
    if (file == NULL) return NULL;
    /* ftell after seeking to the end gives the length; a length of zero or less leaves bytes NULL,
       so an empty module is reported as unreadable. */
    if (fseek(file, 0, SEEK_END) == 0 && (length = ftell(file)) > 0 && fseek(file, 0, SEEK_SET) == 0) {
        bytes = (unsigned char*)malloc((size_t)length);
        if (bytes != NULL && fread(bytes, 1, (size_t)length, file) != (size_t)length) {
            free(bytes);
            bytes = NULL;
        }
    }
    fclose(file);
    *size = (size_t)length;
    return bytes;
}

int main(int argc, char** argv)
{
    korvane_collection* collection = NULL;
    korvane_resolution* resolution = NULL;
    korvane_error error;
    unsigned char* module = NULL;
    size_t size = 0;
    size_t i;

    /* Exit status 2 marks a usage error, and 1 marks any failure to load, read or resolve. */
    if (argc != 3) {
        fprintf(stderr, "usage: resolve_collection COLLECTION MODULE\n");
        return 2;
    }
    if (korvane_collection_load_file(argv[1], &collection, &error) != KORVANE_OK) {
        fprintf(stderr, "%s\n", error.message);
        return 1;
    }
    module = ReadFile(argv[2], &size);
    if (module == NULL) {
        fprintf(stderr, "cannot read the module '%s'\n", argv[2]);
        korvane_collection_free(collection);
        return 1;
    }
    /* The bytes are laid out as they are on disk, so the file layout is asked for; on failure
       everything acquired so far is freed. */
    if (korvane_resolve(collection, module, size, KORVANE_LAYOUT_FILE, 0, &resolution, &error) != KORVANE_OK) {
        fprintf(stderr, "%s: %s\n", argv[2], error.message);
        free(module);
        korvane_collection_free(collection);
        return 1;
    }
    for (i = 0; i < korvane_resolution_size(resolution); ++i) {
        korvane_entry entry;
        korvane_resolution_entry(resolution, i, &entry);
        printf("%s\t", entry.name != NULL ? entry.name : "-");
        if (entry.status == KORVANE_ENTRY_UNIQUE) {
            /* PRIX64 prints upper-case hexadecimal without prefix or padding, so 0x140001000
               prints as 140001000. */
            printf("%" PRIX64 "\n", entry.address);
        } else {
            printf("%s\n", korvane_entry_status_name(entry.status));
        }
    }
    korvane_resolution_free(resolution);
    korvane_collection_free(collection);
    free(module);
    return 0;
}
