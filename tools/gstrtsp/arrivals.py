#!/usr/bin/python3
"""GStreamer RTSP client for the latency benchmark: rtspsrc ! rtph264depay !
fakesink over interleaved TCP, with a probe on the depayloader's output that
prints one line per access unit: "<CLOCK_MONOTONIC ns> <last --tail bytes in
hex>", the time taken first thing in the probe. The peer that sent the stream
puts what the reader needs (e.g. its send time) into those bytes.

Run with Debian's /usr/bin/python3 (it has the gi bindings). Ends on SIGTERM
or SIGINT; exits 1 with the reason on stderr when the pipeline fails.
"""
import argparse
import signal
import sys
import time

import gi

gi.require_version("Gst", "1.0")
from gi.repository import GLib, Gst  # noqa: E402


def parse_args():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("url", help="rtsp:// URL of an H.264 stream")
    ap.add_argument("--tail", type=int, default=16, help="bytes of each access unit's end to print")
    ap.add_argument("--latency", type=int, default=0,
                    help="rtspsrc's jitter buffer latency in ms (0: packets in order pass at once)")
    return ap.parse_args()


def main():
    args = parse_args()
    Gst.init(None)
    # The caps pin Annex B access units (by itself the depayloader would pick avc).
    pipeline = Gst.parse_launch(
        "rtspsrc name=src protocols=tcp latency=%d ! rtph264depay name=depay "
        "! video/x-h264,stream-format=byte-stream,alignment=au ! fakesink sync=false" % args.latency)
    pipeline.get_by_name("src").set_property("location", args.url)
    clock = time.CLOCK_MONOTONIC
    out = sys.stdout
    tail = args.tail

    def arrived(pad, info):
        now = time.clock_gettime_ns(clock)
        buf = info.get_buffer()
        size = buf.get_size()
        if size >= tail:
            out.write("%d %s\n" % (now, buf.extract_dup(size - tail, tail).hex()))
            out.flush()
        return Gst.PadProbeReturn.OK

    pipeline.get_by_name("depay").get_static_pad("src").add_probe(Gst.PadProbeType.BUFFER, arrived)

    loop = GLib.MainLoop()
    failed = []

    def on_message(bus, message):
        if message.type == Gst.MessageType.ERROR:
            err, _ = message.parse_error()
            failed.append(err.message)
            loop.quit()
        elif message.type == Gst.MessageType.EOS:
            loop.quit()

    bus = pipeline.get_bus()
    bus.add_signal_watch()
    bus.connect("message", on_message)
    for sig in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, sig, loop.quit)
    pipeline.set_state(Gst.State.PLAYING)
    loop.run()
    pipeline.set_state(Gst.State.NULL)
    if failed:
        print("pipeline failed: " + failed[0], file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
