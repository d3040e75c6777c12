// record/pictures.cpp -- the SVG pictures of a server's players: a column
// per bin (a slot, an hour or a day), the players as a line under the
// labelled maximum, a red mark under every bin with a failed sample, and a
// grey band over every bin with no sample at all, where nothing was
// recorded. Every coordinate is a whole pixel, so that the lines are crisp
// at 1x and at 2x.
#include "page/page.h"
#include "record/history_data.h"

#include <algorithm>
#include <ctime>
#include <string>

// Where a picture's parts go.
struct Layout {
    long width;
    long height;
    long plot_top;
    long plot_bottom;
    long mark_top;      // the red marks' row
    long mark_height;
    bool axis;          // a time axis under the marks
};

static const Layout OVERVIEW_LAYOUT = {300, 60, 16, 55, 57, 3, false};
static const Layout SPAN_LAYOUT = {600, 150, 24, 112, 115, 5, true};

static const char *const SPAN_TITLES[SPAN_COUNT] = {
    ": players over the last 24 hours", ": players over the last 7 days",
    ": players over the last 30 days", ": players over the last 365 days"};

// The left edge of bin k of count across width: whole pixels.
static long bin_x(long k, long count, long width)
{
    return (k * width + count / 2) / count;
}

static long plot_y(long players, long top, const Layout *layout)
{
    const long height = layout->plot_bottom - layout->plot_top;
    const long held = std::min(std::max(players, 0L), top);
    return layout->plot_bottom - (held * height + top / 2) / top;
}

static void put_number(std::string *out, long number)
{
    *out += std::to_string(number);
}

// Runs of bins for which wanted holds, as rectangles at least 1 px wide.
template <typename Wanted>
static std::string bin_runs(const std::vector<Bin> &bins, const Layout *layout, long top,
                            long height, Wanted wanted)
{
    std::string d;
    const long count = (long)bins.size();
    for (long k = 0; k < count;) {
        if (!wanted(bins[(size_t)k])) {
            k++;
            continue;
        }
        long end = k;
        while (end < count && wanted(bins[(size_t)end]))
            end++;
        const long x = bin_x(k, count, layout->width);
        const long run = std::max(1L, bin_x(end, count, layout->width) - x);
        d += 'M';
        put_number(&d, x);
        d += ',';
        put_number(&d, top);
        d += 'h';
        put_number(&d, run);
        d += 'v';
        put_number(&d, height);
        d += 'h';
        put_number(&d, -run);
        d += 'z';
        k = end;
    }
    return d;
}

static void write_shape(const std::string &d, const char *style)
{
    if (d.empty())
        return;
    write_text("<path ");
    write_text(style);
    write_text(" d=\"");
    write_text(d.c_str());
    write_text("\"/>\n");
}

// The players as steps through the bins with an answer: the most of each
// slot for a day, the mean of each hour or day otherwise, with the range
// between least and most as a light band.
static void write_players(const std::vector<Bin> &bins, const Layout *layout, long top,
                          bool use_mean)
{
    std::string line;
    std::string band;
    const long count = (long)bins.size();
    bool open = false;
    long last_y = 0;
    for (long k = 0; k < count; k++) {
        const Bin &bin = bins[(size_t)k];
        const long x = bin_x(k, count, layout->width);
        const long next_x = bin_x(k + 1, count, layout->width);
        if (bin.answered <= 0) {
            open = false;
            continue;
        }
        const long players = use_mean ? (bin.total + bin.answered / 2) / bin.answered : bin.most;
        const long y = plot_y(players, top, layout);
        if (!open) {
            line += 'M';
            put_number(&line, x);
            line += ',';
            put_number(&line, y);
        } else if (y != last_y) {
            line += 'V';
            put_number(&line, y);
        }
        line += 'H';
        put_number(&line, std::max(next_x, x + 1));
        open = true;
        last_y = y;
        if (use_mean && bin.most > bin.least && bin.least >= 0 && next_x > x) {
            const long high = plot_y(bin.most, top, layout);
            band += 'M';
            put_number(&band, x);
            band += ',';
            put_number(&band, high);
            band += 'h';
            put_number(&band, next_x - x);
            band += 'V';
            put_number(&band, plot_y(bin.least, top, layout));
            band += 'h';
            put_number(&band, x - next_x);
            band += 'z';
        }
    }
    write_shape(band, "fill=\"#bcd2ea\"");
    if (!line.empty()) {
        write_text("<path fill=\"none\" stroke=\"#1f5fa8\" stroke-width=\"2\" "
                   "stroke-linejoin=\"miter\" d=\"");
        write_text(line.c_str());
        write_text("\"/>\n");
    }
}

// The scale's top: the most players the server takes, or the most seen
// when that is more; at least 1.
static long scale_top(const std::vector<Bin> &bins, long peak)
{
    long most = 0;
    for (const Bin &bin : bins)
        most = std::max(most, bin.max_players);
    return std::max(std::max(most, peak), 1L);
}

static void write_head(const ServerHistory *history, Span span, const Layout *layout, long now,
                       bool down_caption, long top)
{
    write_text("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"");
    write_decimal(layout->width);
    write_text("\" height=\"");
    write_decimal(layout->height);
    write_text("\" viewBox=\"0 0 ");
    write_decimal(layout->width);
    write_text(" ");
    write_decimal(layout->height);
    write_text("\" font-family=\"Verdana, Arial, sans-serif\" font-size=\"10\" "
               "shape-rendering=\"crispEdges\">\n<title>");
    write_escaped(shown_name(history));
    write_text(SPAN_TITLES[span]);
    write_text("</title>\n<desc>");
    write_span_caption(history, span, now, down_caption);
    write_text("</desc>\n<rect width=\"");
    write_decimal(layout->width);
    write_text("\" height=\"");
    write_decimal(layout->height);
    write_text("\" fill=\"#f4f7fb\"/>\n");
    const bool down = down_caption && history->down_since != 0;
    write_text("<text x=\"3\" y=\"11\" fill=\"");
    write_text(down ? "#b22222" : "#223344");
    write_text("\">");
    // The small picture has no room for the name that its desc gives.
    if (down) {
        write_text("down since ");
        write_moment(history->down_since, now);
    } else {
        write_span_caption(history, span, now, down_caption);
    }
    write_text("</text>\n");
    // The maximum as a dashed line at the scale's top, labelled.
    write_text("<path stroke=\"#8a9bad\" stroke-width=\"1\" stroke-dasharray=\"3 2\" d=\"M0,");
    write_decimal(layout->plot_top);
    write_text(".5H");
    write_decimal(layout->width);
    write_text("\"/>\n<text x=\"");
    write_decimal(layout->width - 3);
    write_text("\" y=\"");
    write_decimal(layout->plot_top - 3);
    write_text("\" fill=\"#556677\" text-anchor=\"end\">max ");
    write_decimal(top);
    write_text("</text>\n<path stroke=\"#c8d0da\" stroke-width=\"1\" d=\"M0,");
    write_decimal(layout->plot_bottom);
    write_text(".5H");
    write_decimal(layout->width);
    write_text("\"/>\n");
}

// ---- the time axis ----

static const char *const MONTHS[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
static const char *const WEEKDAYS[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// The civil date of a count of days since 1970-01-01.
static void civil_date(long days, long *year, long *month, long *day)
{
    days += 719468;
    const long era = (days >= 0 ? days : days - 146096) / 146097;
    const long of_era = days - era * 146097;
    const long year_of_era = (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
    const long of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const long shifted = (5 * of_year + 2) / 153;
    *day = of_year - (153 * shifted + 2) / 5 + 1;
    *month = shifted < 10 ? shifted + 3 : shifted - 9;
    *year = year_of_era + era * 400 + (*month <= 2 ? 1 : 0);
}

struct Axis {
    std::string ticks;
    std::string labels;
};

static void add_tick(Axis *axis, long x, const Layout *layout, long length)
{
    axis->ticks += 'M';
    put_number(&axis->ticks, x);
    axis->ticks += ".5,";
    put_number(&axis->ticks, layout->mark_top + layout->mark_height);
    axis->ticks += 'v';
    put_number(&axis->ticks, length);
}

static void add_label(Axis *axis, long x, const Layout *layout, const std::string &text)
{
    // Labels that would leave the picture are left out.
    const long half = (long)text.size() * 3 + 2;
    if (x - half < 0 || x + half > layout->width)
        return;
    axis->labels += "<text x=\"";
    put_number(&axis->labels, x);
    axis->labels += "\" y=\"";
    put_number(&axis->labels, layout->height - 4);
    axis->labels += "\">";
    axis->labels += text;
    axis->labels += "</text>\n";
}

static long floor_div(long a, long b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

static std::string two_digits(long number)
{
    return std::string(1, (char)('0' + number / 10 % 10)) + (char)('0' + number % 10);
}

// Ticks and labels in the clock's zone (at now's offset): every three
// hours for a day, midnights for a week and a month, months for a year.
static void write_axis(Span span, long start, long now, const Layout *layout)
{
    const time_t moment = (time_t)now;
    struct tm parts;
    localtime_r(&moment, &parts);
    const long offset = parts.tm_gmtoff;
    const long length = SPAN_SECONDS[span];
    const long local_start = start + offset;
    const double per_second = (double)layout->width / (double)length;
    const auto x_of = [&](long local) {
        return (long)((double)(local - local_start) * per_second + 0.5);
    };
    Axis axis;
    if (span == SPAN_DAY) {
        for (long hour = floor_div(local_start, HOUR_SECONDS) + 1;
             hour * HOUR_SECONDS < local_start + length; hour++) {
            const long of_day = ((hour % 24) + 24) % 24;
            if (of_day % 3 != 0)
                continue;
            const long x = x_of(hour * HOUR_SECONDS);
            add_tick(&axis, x, layout, 4);
            add_label(&axis, x, layout, two_digits(of_day) + ":00");
        }
    } else if (span == SPAN_WEEK || span == SPAN_MONTH) {
        for (long day = floor_div(local_start, DAY_SECONDS) + 1;
             day * DAY_SECONDS < local_start + length; day++) {
            const long x = x_of(day * DAY_SECONDS);
            const long weekday = ((day + 4) % 7 + 7) % 7;
            if (span == SPAN_WEEK) {
                add_tick(&axis, x, layout, 4);
                add_label(&axis, x_of(day * DAY_SECONDS + DAY_SECONDS / 2), layout,
                          WEEKDAYS[weekday]);
            } else {
                add_tick(&axis, x, layout, weekday == 1 ? 4 : 2);
                long year, month, date;
                civil_date(day, &year, &month, &date);
                if (weekday == 1)
                    add_label(&axis, x, layout, std::to_string(date) + " " + MONTHS[month - 1]);
            }
        }
    } else {
        for (long day = floor_div(local_start, DAY_SECONDS) + 1;
             day * DAY_SECONDS < local_start + length; day++) {
            long year, month, date;
            civil_date(day, &year, &month, &date);
            if (date != 1)
                continue;
            const long x = x_of(day * DAY_SECONDS);
            add_tick(&axis, x, layout, 4);
            add_label(&axis, x_of(day * DAY_SECONDS + 15 * DAY_SECONDS), layout,
                      month == 1 ? std::to_string(year) : std::string(MONTHS[month - 1]));
        }
    }
    write_shape(axis.ticks, "stroke=\"#8a9bad\" stroke-width=\"1\"");
    if (!axis.labels.empty()) {
        write_text("<g fill=\"#445566\" text-anchor=\"middle\">\n");
        write_text(axis.labels.c_str());
        write_text("</g>\n");
    }
}

static void write_picture(const ServerHistory *history, Span span, const Layout *layout,
                          long now, bool down_caption)
{
    const std::vector<Bin> &bins = history->bins[span];
    const long top = scale_top(bins, history->figures[span].peak);
    write_head(history, span, layout, now, down_caption, top);
    // Nothing recorded: a band of its own over the plot.
    write_shape(bin_runs(bins, layout, layout->plot_top + 1,
                         layout->plot_bottom - layout->plot_top - 1,
                         [](const Bin &bin) { return bin.samples == 0; }),
                "fill=\"#dde2e8\"");
    write_players(bins, layout, top, span != SPAN_DAY);
    // Down: any failed sample marks its bin.
    write_shape(bin_runs(bins, layout, layout->mark_top, layout->mark_height,
                         [](const Bin &bin) { return bin.answered < bin.samples; }),
                "fill=\"#cc3333\"");
    if (layout->axis)
        write_axis(span, history->bins_start[span], now, layout);
    write_text("</svg>\n");
}

void write_overview_picture(const ServerHistory *history, long now)
{
    write_picture(history, SPAN_DAY, &OVERVIEW_LAYOUT, now, true);
}

void write_span_picture(const ServerHistory *history, Span span, long now)
{
    write_picture(history, span, &SPAN_LAYOUT, now, false);
}
