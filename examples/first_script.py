"""A first host script: register a target, ping it, list the connections.
The target is ZEL_TARGET's (HOST:PORT) when it is set, else 127.0.0.1:22222."""
import os

from zel import zelgate

host, _, port = os.environ.get('ZEL_TARGET', '127.0.0.1:22222').rpartition(':')
h = zelgate('initconn', 2, host.strip('[]'), port, 0, 115200)
print('ping:', zelgate(h, 'targetping'))
zelgate('listallconn')
zelgate('closeallconn')
