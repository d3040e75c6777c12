#!/usr/bin/env python3
"""Asks a Prometheus every query of a Grafana dashboard, as Grafana would.

    dashboard_queries.py DASHBOARD PROMETHEUS_URL SERVER [EXPECTED...]

SERVER is the value of the dashboard's variable "server": "all" for All, else
one server (HOST:PORT), put into the queries regex-escaped as Grafana's
Prometheus data source does. EXPECTED are the servers that the variable's own
query must list (with "all"). Every panel and query must take its data source
from the variable "datasource", and every query must be answered with data:
a range query for a time series or state timeline, an instant one where the
target says so. With one server, every series answered must be that
server's. Exits non-zero with what failed.
"""
import json
import re
import sys
import time
import urllib.parse
import urllib.request

SOURCE = "${datasource}"


def ask(url, path, **params):
    query = urllib.parse.urlencode(params)
    with urllib.request.urlopen(f"{url}{path}?{query}", timeout=10) as answer:
        body = json.load(answer)
    if body.get("status") != "success":
        raise RuntimeError(f"{path} {params}: {body}")
    return body["data"]


def grafana_regex_escape(value):
    # Each regex character behind a backslash, the backslash itself doubled
    # for the PromQL string that holds it.
    return re.sub(r"[\\^$*+?.()|{}\[\]]", lambda m: "\\\\" + m.group(0), value)


def main():
    dashboard_file, url, server = sys.argv[1:4]
    expected = sorted(sys.argv[4:])
    dashboard = json.load(open(dashboard_file, encoding="utf-8"))
    problems = []

    variables = {v["name"]: v for v in dashboard["templating"]["list"]}
    source = variables.get("datasource", {})
    if source.get("type") != "datasource" or source.get("query") != "prometheus":
        problems.append("no data-source variable 'datasource' of Prometheus data sources")
    server_variable = variables.get("server")
    if server_variable is None or server_variable.get("type") != "query":
        problems.append("no query variable 'server'")
    else:
        if server_variable.get("datasource", {}).get("uid") != SOURCE:
            problems.append("the variable 'server' does not ask the chosen data source")
        match = re.fullmatch(r"label_values\((\w+),\s*(\w+)\)", server_variable["definition"])
        if match is None:
            problems.append("the variable 'server' is not label_values(METRIC, LABEL)")
        elif server == "all":
            listed = sorted(ask(url, f"/api/v1/label/{match.group(2)}/values",
                                **{"match[]": match.group(1)}))
            if listed != expected:
                problems.append(f"the variable 'server' lists {listed}, not {expected}")
    value = server_variable.get("allValue", ".*") if server == "all" else grafana_regex_escape(server)

    now = time.time()
    queries = 0
    for panel in dashboard["panels"]:
        title = panel.get("title", "?")
        if panel.get("datasource", {}).get("uid") != SOURCE:
            problems.append(f"panel '{title}' does not use the chosen data source")
        if not panel.get("targets"):
            problems.append(f"panel '{title}' has no query")
        for target in panel.get("targets", []):
            queries += 1
            name = f"panel '{title}' query {target.get('refId')}"
            if target.get("datasource", {}).get("uid") != SOURCE:
                problems.append(f"{name} does not use the chosen data source")
            expr = target["expr"].replace("$server", value).replace("$__range", "1h")
            if "$" in expr:
                problems.append(f"{name} has a variable this test does not know: {expr}")
                continue
            try:
                if target.get("instant"):
                    result = ask(url, "/api/v1/query", query=expr, time=now)["result"]
                    samples = [r["metric"] for r in result]
                else:
                    result = ask(url, "/api/v1/query_range", query=expr, start=now - 60,
                                 end=now, step=2)["result"]
                    samples = [r["metric"] for r in result if r["values"]]
            except Exception as error:  # the query's own error, shown
                problems.append(f"{name}: {error}")
                continue
            if not samples:
                problems.append(f"{name} answered no data: {expr}")
            if server != "all":
                others = {m.get("server") for m in samples} - {server, None}
                if others:
                    problems.append(f"{name} answered for other servers too: {sorted(others)}")
    if queries == 0:
        problems.append("the dashboard has no queries")
    if problems:
        sys.exit("\n".join(problems))


main()
