// request/status.cpp -- clearing the status record, reading its values, and
// the word for why an exchange failed.
#include "request/status.h"

#include <cstdlib>
#include <cstring>

void clear_status(ServerStatus *status)
{
    memset(status, 0, sizeof *status);
}

bool flag_is_yes(const char *text)
{
    return text != nullptr && text[0] == '1';
}

long leading_integer(const char *text)
{
    const long int32_max = 2147483647L;
    const long int32_min = -int32_max - 1;

    if (text == nullptr)
        return 0;
    long value = strtol(text, nullptr, 10);
    if (value > int32_max)
        return int32_max;
    if (value < int32_min)
        return int32_min;
    return value;
}

bool is_clean_count(const char *text)
{
    const int most_digits = 9;
    if (text == nullptr || text[0] < '0' || text[0] > '9' || (text[0] == '0' && text[1] != '\0'))
        return false;
    int digits = 0;
    while (digits <= most_digits && text[digits] >= '0' && text[digits] <= '9')
        digits++;
    return digits <= most_digits && text[digits] == '\0';
}

const char *query_failure_word(QueryFailure failure)
{
    switch (failure) {
    case QUERY_ANSWERED:
        return "";
    case QUERY_TIMED_OUT:
        return "time-out";
    case QUERY_REFUSED:
        return "refused";
    case QUERY_NAME_NOT_FOUND:
        return "name not found";
    case QUERY_SEND_FAILED:
        return "send failed";
    case QUERY_NOT_A_REPLY:
        return "not a game server's reply";
    }
    return "";
}
