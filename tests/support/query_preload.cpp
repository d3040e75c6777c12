// Loaded into a vantrel run with LD_PRELOAD: sets QUERY_STRING to the
// contents of the file that VANTREL_QUERY_FILE names, before main starts.
// exec hands no program an environment string longer than 128 KiB
// (MAX_ARG_STRLEN), so this is how a test gives vantrel a megabyte of query
// text. Only the C library is used: the library runs before anything else.
#include <cstdio>
#include <cstdlib>

__attribute__((constructor)) static void set_query_from_file(void)
{
    const char *path = getenv("VANTREL_QUERY_FILE");
    FILE *file = path != nullptr ? fopen(path, "rb") : nullptr;
    if (file == nullptr)
        return;
    if (fseek(file, 0, SEEK_END) == 0) {
        long size = ftell(file);
        char *text = size >= 0 ? static_cast<char *>(malloc((size_t)size + 1)) : nullptr;
        if (text != nullptr && fseek(file, 0, SEEK_SET) == 0 &&
            fread(text, 1, (size_t)size, file) == (size_t)size) {
            text[size] = '\0';
            setenv("QUERY_STRING", text, 1);
        }
        free(text);
    }
    fclose(file);
}
