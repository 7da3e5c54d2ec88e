#!/usr/bin/python3
"""RTSP test server for the interop tests: a GStreamer RTSP server streaming an
H.264 (--codec h265: H.265) test pattern with AAC audio (--audio: which kind),
interleaved over TCP (--udp: UDP too).

Run with Debian's /usr/bin/python3 (it has the gi bindings). Prints one line
"ready <port>" on stdout once it listens; --port 0 takes a free port.
"""
import argparse
import signal
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402


# Audio branches by --audio: source, encoder and payloader.
AUDIO = {
    "aac": "audiotestsrc is-live=true wave=sine ! audio/x-raw,rate=48000,channels=1 ! audioconvert "
           "! avenc_aac ! rtpmp4gpay name=pay1 pt=97",
    "latm": "audiotestsrc is-live=true wave=sine ! audio/x-raw,rate=48000,channels=1 ! audioconvert "
            "! avenc_aac ! rtpmp4apay name=pay1 pt=97",
    "pcmu": "audiotestsrc is-live=true wave=sine ! audio/x-raw,rate=8000,channels=1 ! audioconvert "
            "! mulawenc ! rtppcmupay name=pay1 pt=0",
}


def parse_args():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--address", default="127.0.0.1", help="address to listen on")
    ap.add_argument("--port", type=int, default=8554, help="port to listen on, 0 for a free one")
    ap.add_argument("--mount", default="/test",
                    help="mount path, a query part allowed (/live?channel=1)")
    ap.add_argument("--any-query", action="store_true",
                    help="serve the mount path whatever query the URL carries "
                         "(many channels from one stream)")
    ap.add_argument("--width", type=int, default=320)
    ap.add_argument("--height", type=int, default=240)
    ap.add_argument("--fps", type=int, default=25)
    ap.add_argument("--codec", choices=["h264", "h265"], default="h264", help="video codec")
    ap.add_argument("--no-audio", action="store_true", help="video only")
    ap.add_argument("--audio", choices=sorted(AUDIO), default="aac",
                    help="audio track: AAC as MPEG4-GENERIC, AAC as MP4A-LATM, or G.711 mu-law at 8 kHz")
    ap.add_argument("--single-slice", action="store_true",
                    help="one slice per picture (the payloader repeats SPS/PPS before every IDR slice,"
                         " which decoders of the raw stream count as pictures)")
    ap.add_argument("--seconds", type=int, default=0,
                    help="end the stream after this many seconds of video (0: never)")
    ap.add_argument("--udp", action="store_true",
                    help="also offer RTP/RTCP over UDP (default: interleaved TCP only)")
    ap.add_argument("--protocols", default="",
                    help="comma list of tcp, udp, multicast offered (overrides --udp)")
    ap.add_argument("--multicast-pool", default="",
                    help="FIRST-LAST[:MINPORT-MAXPORT[:TTL]] group addresses handed out for multicast,"
                         " e.g. 224.3.0.1-224.3.0.10:5000-5010:1")
    ap.add_argument("--session-timeout", type=int, default=0,
                    help="session time-out in seconds announced in SETUP answers (0: the server's 60)")
    ap.add_argument("--auth", choices=["none", "basic", "digest", "both"], default="none",
                    help="require this scheme (both: Basic and Digest offered) with --user and --password")
    ap.add_argument("--user", default="admin")
    ap.add_argument("--password", default="admin")
    ap.add_argument("--tee", metavar="FILE",
                    help="also write the encoded video (Annex B) to FILE, as it is sent")
    ap.add_argument("--log-requests", action="store_true",
                    help="print a line \"request METHOD\" for each PLAY and TEARDOWN")
    ap.add_argument("--check", action="store_true",
                    help="only check that every element is installed; exit 1 naming what is missing")
    return ap.parse_args()


# Encoder and payloader by --codec; x265enc writes one slice per picture.
ENCODERS = {
    "h264": ("x264enc tune=zerolatency key-int-max={f}{t} ! video/x-h264,stream-format=byte-stream,alignment=au",
             "rtph264pay"),
    "h265": ("x265enc tune=zerolatency key-int-max={f} ! video/x-h265,stream-format=byte-stream,alignment=au",
             "rtph265pay"),
}


def launch_line(args):
    frames = " num-buffers=%d" % (args.seconds * args.fps) if args.seconds > 0 else ""
    encoder, payloader = ENCODERS[args.codec]
    video = ("videotestsrc is-live=true pattern=ball" + frames + " ! video/x-raw,width={w},height={h},framerate={f}/1 "
             "! " + encoder).format(w=args.width, h=args.height, f=args.fps, t=" threads=1" if args.single_slice else "")
    pay = payloader + " name=pay0 pt=96 config-interval=-1"
    if args.tee:
        # Both branches see the same access units; the file gets them all.
        video += (" ! tee name=t t. ! queue ! " + pay +
                  " t. ! queue ! filesink location=\"{}\" sync=false buffer-mode=unbuffered").format(args.tee.replace('"', ''))
    else:
        video += " ! " + pay
    audio = AUDIO[args.audio]
    return "( " + video + ("" if args.no_audio else " " + audio) + " )"


class QueryMounts(GstRtspServer.RTSPMountPoints):
    """Media paths of request URLs whose query holds the track's control
    part: "/live?channel=1/stream=0" (the control appended to a Content-Base
    with a query) is the path "/live/stream=0"; any other query is dropped."""

    def do_make_path_from_uri(self, uri):
        path = uri.abspath
        query = uri.query or ""
        slash = query.find("/")
        if slash >= 0:
            path = path.rstrip("/") + query[slash:]
        return path


def require_query(server, query):
    """A mount given with a query part serves only a DESCRIBE whose URL
    carries exactly that query (the server itself matches on the path)."""

    def check(client, ctx):
        if (ctx.uri.query or "").split("/", 1)[0] != query:
            return GstRtsp.RTSPStatusCode.NOT_FOUND
        return GstRtsp.RTSPStatusCode.OK

    server.connect("client-connected", lambda srv, client: client.connect("pre-describe-request", check))


def missing_elements(args):
    launch = launch_line(args)
    encoder, payloader = ENCODERS[args.codec]
    names = ["videotestsrc", encoder.split()[0], payloader]
    if args.tee:
        names += ["tee", "queue", "filesink"]
    if not args.no_audio:
        # The branch's element names (caps, with their '=', are none).
        names += [w for w in (part.split()[0] for part in AUDIO[args.audio].split("! ")) if "=" not in w]
    assert all(n in launch for n in names)
    return [n for n in names if Gst.ElementFactory.find(n) is None]


def make_factory(args):
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(launch_line(args))
    factory.set_shared(True)
    names = [n for n in args.protocols.split(",") if n] or (["tcp", "udp"] if args.udp else ["tcp"])
    table = {"tcp": GstRtsp.RTSPLowerTrans.TCP, "udp": GstRtsp.RTSPLowerTrans.UDP,
             "multicast": GstRtsp.RTSPLowerTrans.UDP_MCAST}
    protocols = 0
    for n in names:
        protocols |= table[n]
    factory.set_protocols(GstRtsp.RTSPLowerTrans(protocols))
    if args.multicast_pool:
        parts = args.multicast_pool.split(":")
        first, last = parts[0].split("-")
        lo, hi = (parts[1].split("-") if len(parts) > 1 else ("5000", "5100"))
        ttl = int(parts[2]) if len(parts) > 2 else 1
        pool = GstRtspServer.RTSPAddressPool()
        if not pool.add_range(first, last, int(lo), int(hi), ttl):
            raise SystemExit("bad --multicast-pool " + args.multicast_pool)
        factory.set_address_pool(pool)
        # Bound to the group, not the wildcard: a receiver on the same host
        # can then bind the group's ports too.
        factory.set_bind_mcast_address(True)
    return factory


def set_auth_methods(auth, methods):
    """The methods are a bit mask in C; the bindings accept only one value."""
    if methods in (int(GstRtsp.RTSPAuthMethod.BASIC), int(GstRtsp.RTSPAuthMethod.DIGEST)):
        auth.set_supported_methods(GstRtsp.RTSPAuthMethod(methods))
        return
    import ctypes
    get = ctypes.pythonapi.PyCapsule_GetPointer
    get.restype = ctypes.c_void_p
    get.argtypes = [ctypes.py_object, ctypes.c_char_p]
    lib = ctypes.CDLL("libgstrtspserver-1.0.so.0")
    lib.gst_rtsp_auth_set_supported_methods.argtypes = [ctypes.c_void_p, ctypes.c_int]
    lib.gst_rtsp_auth_set_supported_methods(get(auth.__gpointer__, None), methods)


def require_auth(server, factory, args):
    """Only args.user with args.password may describe and play the mount."""
    auth = GstRtspServer.RTSPAuth()
    token = GstRtspServer.RTSPToken()
    token.set_string("media.factory.role", "user")
    methods = 0
    if args.auth in ("basic", "both"):
        auth.add_basic(GstRtspServer.RTSPAuth.make_basic(args.user, args.password), token)
        methods |= int(GstRtsp.RTSPAuthMethod.BASIC)
    if args.auth in ("digest", "both"):
        auth.add_digest(args.user, args.password, token)
        methods |= int(GstRtsp.RTSPAuthMethod.DIGEST)
    set_auth_methods(auth, methods)
    server.set_auth(auth)
    factory.add_role_from_structure(Gst.Structure.new_from_string(
        "user, media.factory.access=(boolean)true, media.factory.construct=(boolean)true"))


def main():
    args = parse_args()
    Gst.init(None)
    missing = missing_elements(args)
    if missing:
        print("missing GStreamer elements: " + " ".join(missing), file=sys.stderr)
        return 1
    if args.check:
        return 0
    server = GstRtspServer.RTSPServer()
    server.set_address(args.address)
    server.set_service(str(args.port))
    path, _, query = args.mount.partition("?")
    if query or args.any_query:
        server.set_mount_points(QueryMounts())
    factory = make_factory(args)
    if args.auth != "none":
        require_auth(server, factory, args)
    if args.session_timeout > 0:
        timeout = args.session_timeout
        server.connect("client-connected",
                       lambda srv, client: client.connect("new-session",
                                                          lambda cl, sess: sess.set_timeout(timeout)))
    server.get_mount_points().add_factory(path, factory)
    if query:
        require_query(server, query)
    if args.log_requests:
        def log(method):
            return lambda client, ctx: print("request " + method, flush=True)

        def watch(srv, client):
            client.connect("play-request", log("PLAY"))
            client.connect("teardown-request", log("TEARDOWN"))

        server.connect("client-connected", watch)
    if server.attach(None) == 0:
        print("cannot listen on %s:%d" % (args.address, args.port), file=sys.stderr)
        return 1

    loop = GLib.MainLoop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, sig, loop.quit)
    print("ready %d" % server.get_bound_port(), flush=True)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
