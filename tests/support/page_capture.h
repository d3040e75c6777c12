// What the page writers write, collected in memory.
#ifndef VANTREL_TEST_PAGE_CAPTURE_H
#define VANTREL_TEST_PAGE_CAPTURE_H

#include "page/page.h"

#include <cstdio>
#include <cstdlib>
#include <string>

// While one lives, the page goes to it instead of standard output.
class CapturedPage {
  public:
    CapturedPage() : stream(open_memstream(&buffer, &size)) { set_page_stream(stream); }
    ~CapturedPage()
    {
        set_page_stream(nullptr);
        if (stream != nullptr)
            fclose(stream);
        free(buffer);
    }
    CapturedPage(const CapturedPage &) = delete;
    CapturedPage &operator=(const CapturedPage &) = delete;

    std::string text()
    {
        fflush(stream);
        return std::string(buffer, size);
    }

  private:
    char *buffer = nullptr;
    size_t size = 0;
    FILE *stream;
};

#endif
