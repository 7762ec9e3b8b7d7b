#!/usr/bin/python3
"""A WebSocket-to-TCP relay for the VNC client's tests.

usage: wsRelay.py TARGET_PORT PROTOCOL [CERT KEY]

Listens on 127.0.0.1 at a free port (printed on the first line of its
output), with TLS when a certificate and key are given, accepts WebSocket
connections that offer PROTOCOL and relays binary messages to and from
127.0.0.1:TARGET_PORT. Runs until it is stopped.
"""

import asyncio
import ssl
import sys

import websockets


async def relay(ws, path, target):
    reader, writer = await asyncio.open_connection("127.0.0.1", target)

    async def up():
        async for message in ws:
            writer.write(message if isinstance(message, bytes) else message.encode())
            await writer.drain()
        writer.close()

    async def down():
        while True:
            data = await reader.read(65536)
            if not data:
                break
            await ws.send(data)
        await ws.close()

    await asyncio.gather(up(), down(), return_exceptions=True)


async def main():
    target = int(sys.argv[1])
    protocol = sys.argv[2]
    context = None
    if len(sys.argv) > 4:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[3], sys.argv[4])
    server = await websockets.serve(lambda ws, path: relay(ws, path, target), "127.0.0.1", 0,
                                    subprotocols=[protocol], ssl=context)
    print(server.sockets[0].getsockname()[1], flush=True)
    await asyncio.Future()


asyncio.run(main())
