// What every fuzz target asserts about a run: where the record's text
// references point, and what the page looks like. A broken rule prints what
// it found and aborts, which libFuzzer reports as a finding.
#ifndef VANTREL_FUZZ_CHECKS_H
#define VANTREL_FUZZ_CHECKS_H

#include "request/status.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// Aborts with what when holds is false.
void require(bool holds, const char *what, std::string_view detail = {});

// A copy of data at the very end of an allocation of exactly its length,
// so that reading one byte past it is caught.
struct ExactCopy {
    ExactCopy(const unsigned char *data, size_t size);
    ~ExactCopy();
    ExactCopy(const ExactCopy &) = delete;
    ExactCopy &operator=(const ExactCopy &) = delete;
    char *bytes;
    size_t size;
};

// Puts QUERY_STRING= text into the environment from an allocation of
// exactly its length (text ends at its first NUL, as an environment's does).
void set_query_string(const unsigned char *data, size_t size);
void unset_query_string();

// Every present reference lies in [reply, reply + size) with its
// terminator there too; the present server values, the stored player slots
// and the present values of each slot are the first ones; blue's values are
// present only after red's.
void check_references(const ServerStatus &status, const char *reply, size_t size);

// The metrics answer: its CGI header, then lines of the text exposition
// format only: "# HELP vantrel_NAME TEXT", "# TYPE vantrel_NAME gauge" and
// samples "vantrel_NAME{label="value",...} NUMBER", every label value with
// no C0 control but the tab and no backslash or quote but in \\, \" and \n,
// and well-formed UTF-8 throughout.
void check_metrics(const std::string &answer);

// address and port are terminated inside their fields.
void check_target_fields(const ServerStatus &status);

// What the writers write to the page stream while write runs.
std::string capture_page(const std::function<void()> &write);

// The page begins with the CGI header, ends with the footer, is UTF-8 of
// characters XML allows, and every tag in it is one of the program's own,
// properly nested; text outside tags holds no markup character except as
// one of the four entities; a picture is one of the folder's own files.
void check_page(const std::string &page);

// Makes a scratch folder with a few pictures (one of them under a name that
// needs escaping, which no value may reach), a folder and a FIFO under
// pictures' names, and makes it the working directory, so that the picture
// lookups find some files.
void enter_picture_folder();

#endif
