#!/usr/bin/python3
"""Draws the round-trip and inbound latency distributions of the end-to-end
benchmark, the SDK beside the raw-socket baseline, from its samples file.

    plot_latency.py [samples.json] [latency.png]
"""
import json
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    samples_path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "latency_samples.json")
    png_path = sys.argv[2] if len(sys.argv) > 2 else os.path.join(HERE, "latency.png")
    with open(samples_path) as f:
        samples = json.load(f)
    panels = [("round_trip_us", "Barrier command round trip, 1 device"),
              ("inbound_us", "Status report sent to callback, 1 device")]
    fig, axes = plt.subplots(1, len(panels), figsize=(12, 4.5))
    for ax, (key, title) in zip(axes, panels):
        series = samples.get(key, {})
        values = [v for host in ("sdk", "baseline") for v in series.get(host, [])]
        if not values:
            ax.set_title(title + " (no samples)")
            continue
        values.sort()
        top = values[min(len(values) - 1, int(len(values) * 0.995))]
        bottom = values[0]
        bins = [bottom + (top - bottom) * i / 80 for i in range(81)]
        for host, colour in (("baseline", "tab:gray"), ("sdk", "tab:blue")):
            data = series.get(host, [])
            if not data:
                continue
            ordered = sorted(data)
            p50 = ordered[len(ordered) // 2]
            p99 = ordered[min(len(ordered) - 1, int(len(ordered) * 0.99))]
            label = "%s  p50 %.1f us, p99 %.1f us" % ("SDK" if host == "sdk" else "raw baseline",
                                                     p50, p99)
            ax.hist([min(v, top) for v in data], bins=bins, alpha=0.55, color=colour, label=label)
        ax.set_title(title)
        ax.set_xlabel("microseconds (the last bin holds the slowest 0.5%)")
        ax.set_ylabel("samples")
        ax.legend()
    fig.tight_layout()
    fig.savefig(png_path, dpi=110)
    print("plot: " + png_path)


if __name__ == "__main__":
    main()
