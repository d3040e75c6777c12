// list/ask.cpp -- the servers of the site's list, asked at once from one
// socket: the overview's with the page's exchange, the whole list with one
// deadline for all.
#include "list/ask.h"

#include "query/query.h"

#include <cstring>

const char SOCKET_FAILED_MESSAGE[] = "The socket was unable to be created.";
const char NETWORK_START_FAILED_MESSAGE[] = "WSAStartup failed to initialize.";

int read_listed_servers(const SiteList *list, int first, ServerAnswer answers[])
{
    ListedServer servers[BATCH_CAPACITY];
    const int count = read_list_entries(list, first, servers, BATCH_CAPACITY);
    for (int k = 0; k < count; k++) {
        clear_status(&answers[k].status);
        memcpy(answers[k].status.address, servers[k].address, sizeof servers[k].address);
        memcpy(answers[k].status.port, servers[k].port, sizeof servers[k].port);
        answers[k].age_us = -1;
    }
    return count;
}

int read_all_listed_servers(const SiteList *list, ServerAnswer answers[])
{
    if (list->entry_count > ASK_CAPACITY)
        return -1;
    int count = 0;
    for (int read = 1; count < list->entry_count && read > 0; count += read)
        read = read_listed_servers(list, count, answers + count);
    return count;
}

void decode_answers(ServerAnswer answers[], int count)
{
    for (int k = 0; k < count; k++)
        if (answers[k].message[0] == '\0')
            parse_status_reply(answers[k].reply, answers[k].reply_length, &answers[k].status);
}

void ask_listed_servers(socket_handle sock, ServerAnswer answers[], int count)
{
    query_servers(sock, answers, count);
    decode_answers(answers, count);
}

void ask_all_at_once(socket_handle sock, ServerAnswer answers[], int count, long wait_ms,
                     QueryTrace traces[])
{
    query_servers_within(sock, answers, count, wait_ms, traces);
    decode_answers(answers, count);
}

// Gives every server the same sentence: nothing could be sent.
static void end_all(ServerAnswer answers[], int count, const char *message)
{
    for (int k = 0; k < count; k++) {
        answers[k].message = message;
        answers[k].failure = QUERY_SEND_FAILED;
        answers[k].reply_length = -1;
        answers[k].round_trip_us = -1;
    }
}

bool ask_over_network(ServerAnswer answers[], int count, void * /*context*/)
{
    socket_handle sock = open_udp_socket();
    if (sock == INVALID_SOCKET_HANDLE) {
        end_all(answers, count, SOCKET_FAILED_MESSAGE);
        return false;
    }
    query_servers(sock, answers, count);
    close_socket(sock);
    return true;
}

bool ask_all_over_network(ServerAnswer answers[], int count, long wait_ms, QueryTrace traces[])
{
    socket_handle sock = open_udp_socket();
    if (sock == INVALID_SOCKET_HANDLE) {
        end_all(answers, count, SOCKET_FAILED_MESSAGE);
        return false;
    }
    ask_all_at_once(sock, answers, count, wait_ms, traces);
    close_socket(sock);
    return true;
}
