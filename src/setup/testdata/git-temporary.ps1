$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
$file = Join-Path $env:TEMP ('GitSetup-' + [guid]::NewGuid().ToString('N') + '.exe')
Write-Output ('Downloading ' + 'https://github.com/git-for-windows/git/releases/download/v2.46.0.windows.1/Git-2.46.0-64-bit.exe')
Invoke-WebRequest -Uri 'https://github.com/git-for-windows/git/releases/download/v2.46.0.windows.1/Git-2.46.0-64-bit.exe' -OutFile $file -UseBasicParsing
$sig = Get-AuthenticodeSignature -LiteralPath $file
if ($sig.Status -ne 'Valid') {
  Remove-Item -LiteralPath $file -Force -ErrorAction SilentlyContinue
  Write-Output ('Signature check failed for ' + $file + ': ' + $sig.Status)
  exit 1
}
Write-Output ('Running ' + $file + ' (silent)')
$p = Start-Process -FilePath $file -ArgumentList @('/VERYSILENT', '/SUPPRESSMSGBOXES', '/NORESTART', '/NOCANCEL', '/SP-', '/CURRENTUSER') -Wait -PassThru
Remove-Item -LiteralPath $file -Force -ErrorAction SilentlyContinue
Write-Output ('Git installer exit: ' + $p.ExitCode)
if ($p.ExitCode -eq 0) { exit 0 }
exit $p.ExitCode
