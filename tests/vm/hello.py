import glob, os
for name in glob.glob("/sys/class/virtio-ports/*/name"):
    if open(name).read().strip() == "control":
        port = "/dev/" + name.split("/")[-2]
f = open(port, "r+b", buffering=0)
def ask(t):
    f.write(t.encode()+b"\n"); return f.readline().decode().strip()
print(ask("hello"))
print(os.listdir("/dev"))
print(ask("log " + " ".join(sorted(os.listdir("/sys/class/tty")))))
print(ask("mcr"))
print(ask("done 0"))
