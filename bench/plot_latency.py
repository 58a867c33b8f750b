#!/usr/bin/python3
"""Draws the latency distributions of the end-to-end benchmark from its samples
file: the command round trip and the send-to-callback time of one device, the
SDK beside the raw-socket baseline, and the acknowledgement latency of 100 and
1,000 devices with one status report in flight each, the SDK beside the host
that gathers its answers (and the one that sends each answer itself).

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
    panels = [
        (samples.get("round_trip_us", {}), "Barrier command round trip, 1 device"),
        (samples.get("inbound_us", {}), "Status report sent to callback, 1 device"),
        (samples.get("ack_us", {}).get("100", {}),
         "Status acknowledged, 100 devices x 1 in flight"),
        (samples.get("ack_us", {}).get("1000", {}),
         "Status acknowledged, 1000 devices x 1 in flight"),
    ]
    hosts = (("per_answer", "tab:olive", "per-answer host"), ("baseline", "tab:gray", "raw baseline"),
             ("sdk", "tab:blue", "SDK"))
    fig, axes = plt.subplots(2, 2, figsize=(13, 8))
    for ax, (series, title) in zip(axes.flat, panels):
        values = [v for host, _, _ in hosts for v in series.get(host, [])]
        if not values:
            ax.set_title(title + " (no samples)")
            continue
        values.sort()
        top = values[min(len(values) - 1, int(len(values) * 0.995))]
        bottom = values[0]
        bins = [bottom + (top - bottom) * i / 80 for i in range(81)]
        for host, colour, name in hosts:
            data = series.get(host, [])
            if not data:
                continue
            ordered = sorted(data)
            p50 = ordered[len(ordered) // 2]
            p99 = ordered[min(len(ordered) - 1, int(len(ordered) * 0.99))]
            label = "%s  p50 %.1f us, p99 %.1f us" % (name, p50, p99)
            ax.hist([min(v, top) for v in data], bins=bins, alpha=0.5, color=colour, label=label)
        ax.set_title(title)
        ax.set_xlabel("microseconds (the last bin holds the slowest 0.5%)")
        ax.set_ylabel("samples")
        ax.legend(fontsize="small")
    fig.tight_layout()
    fig.savefig(png_path, dpi=110)
    print("plot: " + png_path)


if __name__ == "__main__":
    main()
