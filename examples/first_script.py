"""A first host script: register a target, ping it, list the connections."""
from zel import zelgate

h = zelgate('initconn', 2, '127.0.0.1', '22222', 0, 115200)
print('ping:', zelgate(h, 'targetping'))
zelgate('listallconn')
zelgate('closeallconn')
