CreateObject("WScript.Shell").Run "powershell -NoProfile -NonInteractive -ExecutionPolicy Bypass -File ""C:\Users\Zoë O'Brien’s\AppData\Local\Temp\tolvane-nimbo-cleanup-42.ps1""", 0, False
