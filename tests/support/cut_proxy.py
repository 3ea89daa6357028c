#!/usr/bin/env python3
"""A TCP relay on 127.0.0.1 whose network can be cut and restored, for tests.

    cut_proxy.py <listen port> <target port>

SIGUSR1 cuts: every relayed connection is closed and new ones are closed as
soon as they arrive, as when a computer loses its network. SIGUSR2 restores.
"""
import selectors
import signal
import socket
import sys

listen_port, target_port = int(sys.argv[1]), int(sys.argv[2])
selector = selectors.DefaultSelector()
peers = {}  # socket -> the socket it relays to
cut = False


def close_pair(sock):
    other = peers.pop(sock, None)
    for s in (sock, other):
        if s is None:
            continue
        peers.pop(s, None)
        try:
            selector.unregister(s)
        except (KeyError, ValueError):
            pass
        s.close()


def on_cut(*_):
    global cut
    cut = True
    for sock in list(peers):
        close_pair(sock)
    print("cut", flush=True)


def on_restore(*_):
    global cut
    cut = False
    print("restored", flush=True)


signal.signal(signal.SIGUSR1, on_cut)
signal.signal(signal.SIGUSR2, on_restore)
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))

server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", listen_port))
server.listen(64)
selector.register(server, selectors.EVENT_READ)
print("relaying", listen_port, "to", target_port, flush=True)

while True:
    try:
        events = selector.select()
    except InterruptedError:
        continue
    for key, _ in events:
        sock = key.fileobj
        if sock is server:
            client, _ = server.accept()
            if cut:
                client.close()
                continue
            try:
                upstream = socket.create_connection(("127.0.0.1", target_port), timeout=5)
            except OSError:
                client.close()
                continue
            upstream.settimeout(None)
            peers[client], peers[upstream] = upstream, client
            selector.register(client, selectors.EVENT_READ)
            selector.register(upstream, selectors.EVENT_READ)
            continue
        if sock not in peers:
            continue
        try:
            data = sock.recv(65536)
        except OSError:
            data = b""
        if not data:
            close_pair(sock)
            continue
        try:
            peers[sock].sendall(data)
        except OSError:
            close_pair(sock)
