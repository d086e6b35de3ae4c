import subprocess, sys
print(subprocess.run(["aconnect","-l"],capture_output=True,text=True).stdout)
print(subprocess.run(["ls","-l","/dev/snd"],capture_output=True,text=True).stdout)
print(subprocess.run(["aseqdump","-l"],capture_output=True,text=True).stdout)
