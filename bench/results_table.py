#!/usr/bin/python3
"""Prints bench/results.json as a Markdown table: value, baseline, the ratio
(or the value) that the goal bounds, the goal and whether it is met.

    results_table.py [results.json] [name-prefix]
"""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def number(v):
    if v is None:
        return "-"
    if abs(v) >= 1000:
        return "{:,.0f}".format(v)
    if abs(v) >= 10:
        return "{:.1f}".format(v)
    return "{:.2f}".format(v)


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "results.json")
    prefix = sys.argv[2] if len(sys.argv) > 2 else ""
    with open(path) as f:
        figures = json.load(f)["figures"]
    print("| figure | unit | value | baseline | measure | goal | met |")
    print("|---|---|---|---|---|---|---|")
    for fig in figures:
        if not fig["name"].startswith(prefix):
            continue
        base = fig.get("baseline")
        value = fig["value"]
        measure = value / base if base else value
        lower = fig["better"] == "lower"
        met = measure <= fig["goal"] if lower else measure >= fig["goal"]
        shown = ("{:.2f}x".format(measure) if base else number(measure))
        goal = ("<= " if lower else ">= ") + (("{:.2f}x".format(fig["goal"])) if base else number(fig["goal"]))
        print("| {} | {} | {} | {} | {} | {} | {} |".format(
            fig["name"], fig["unit"], number(value), number(base), shown, goal, "yes" if met else "**no**"))


if __name__ == "__main__":
    main()
