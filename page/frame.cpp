// page/frame.cpp -- the page frame: CGI header, head with the stylesheet,
// the ERROR line and the footer.
#include "page/page.h"

#include "build_settings.h"
#include "platform/platform.h"

static const char HEAD_DOCTYPE[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\"\n"
    "    \"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n";
static const char HEAD_START[] =
    "<html>\n"
    "<head>\n"
    "    <meta http-equiv=\"content-type\" content=\"text/html;charset=UTF-8\"/>\n";
// The overview is laid out for a phone too: it says its language and asks
// for the device's width. It is served as XHTML, as XHTML 1.1 asks, so
// that a browser reads its xml:lang.
static const char OVERVIEW_CONTENT_TYPE[] = "application/xhtml+xml; charset=utf-8";
static const char OVERVIEW_HEAD_START[] =
    "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\">\n"
    "<head>\n"
    "    <meta http-equiv=\"content-type\" content=\"application/xhtml+xml;charset=UTF-8\"/>\n"
    "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>\n";

static const char HEAD_META[] =
    "    <meta name=\"author\" content=\"" AUTHOR_NAME "\"/>\n"
    "    <meta name=\"email\" content=\"" AUTHOR_EMAIL "\"/>\n"
    "    <meta name=\"copyright\" content=\"" AUTHOR_NAME "\"/>\n";

static const char HEAD_STYLE[] =
    "</title>\n"
    "    <style type=\"text/css\">\n"
    "        .all {\n"
    "            font-family: \"Lucida Console\", Verdana, Sans-Serif;\n"
    "            font-size: 16pt;\n"
    "            color: white;\n"
    "            background-color: black;\n"
    "            text-align: left;\n"
    "        }\n"
    "        .ltblue {\n"
    "            color: #66CCFF;\n"
    "            font-weight: bold;\n"
    "        }\n"
    "        .title {\n"
    "            font-size: 26pt;\n"
    "            font-weight: bold;\n"
    "            color: #3399FF;\n"
    "            text-align: center;\n"
    "        }\n"
    "        .infotext {\n"
    "            font-size: 8pt;\n"
    "            text-align: center;\n"
    "        }\n"
    "        .red { color: #CC6666; }\n"
    "        .blue { color: #6666CC; }\n"
    "        .center { text-align: center; }\n"
    "        .info { background-color: #000033 }\n"
    "        .layouttd { padding-left: 0px; }\n"
    "        table { margin-bottom: 16pt; }\n"
    "        td { padding-left: 16pt;}\n"
    "        hr { color: #006699; }\n"
    "        img { border: thin solid #006699; }\n";

static const char HEAD_STYLE_END[] =
    "    </style>\n"
    "</head>\n"
    "<body class=\"all\">\n"
    "    <div class=\"title\">HALO INGAME CARNAGE REPORT</div>\n"
    "    <div class=\"info\">\n"
    "        <hr/>\n";

void write_cgi_header(const char *content_type, Caching caching)
{
    write_text("Content-type: ");
    write_text(content_type);
    write_text("\n");
    // A refusal says itself that no cache may keep it.
    if (caching == CACHE_NO_STORE)
        write_text("Cache-Control: no-store\n");
    write_text("\n");
}

// The head down to the title's own text.
static void write_head_to_title(long refresh, Caching caching, const char *content_type,
                                const char *head_start)
{
    write_cgi_header(content_type, caching);
    write_text(HEAD_DOCTYPE);
    write_text(head_start);
    if (refresh != 0) {
        write_text("    <meta http-equiv=\"refresh\" content=\"");
        write_decimal(refresh);
        write_text("\"/>\n");
    }
    write_text(HEAD_META);
    write_text("    <meta name=\"generator\" content=\"Vantrel ");
    write_text(VERSION_TEXT);
    write_text("\"/>\n"
               "    <meta name=\"language\" content=\"EN-US\"/>\n"
               "    <meta name=\"robots\" content=\"nofollow,noindex\"/>\n"
               "    <title>Halo Ingame Carnage Report for ");
}

void write_page_head(const ServerStatus *status, long refresh, Caching caching)
{
    write_head_to_title(refresh, caching, "text/html", HEAD_START);
    // The server's name when the reply gave one, even an empty one.
    const char *server_name = status->info[INFO_SERVER_NAME];
    write_escaped(server_name != nullptr ? server_name : status->address);
    write_text(HEAD_STYLE);
    write_text(HEAD_STYLE_END);
}

void write_overview_head(long refresh, const char *more_style)
{
    write_head_to_title(refresh, CACHE_AS_USUAL, OVERVIEW_CONTENT_TYPE, OVERVIEW_HEAD_START);
    write_text("this site's servers");
    write_text(HEAD_STYLE);
    write_text(more_style);
    write_text(HEAD_STYLE_END);
}

void write_error_line(const char *message)
{
    write_text("            <span class=\"ltblue\">ERROR:</span> ");
    write_text(message);
    write_text("\n");
}

void write_page_foot(void)
{
    write_text("        <hr/>\n"
               "        <div class=\"infotext\">Generated with Vantrel ");
    write_text(VERSION_TEXT);
    write_text(" by <a href=\"mailto:" AUTHOR_EMAIL "\">" AUTHOR_NAME "</a>");
    write_text(FOOTER_CREDITS);
    write_text("</div>\n"
               "    </div>\n"
               "</body>\n"
               "</html>\n");
}
