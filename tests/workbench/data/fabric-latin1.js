window.fabric = { latin1: "café" };
