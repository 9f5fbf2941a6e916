$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
$cache = 'C:\Users\Ana O''Neil\AppData\Local\Tolvane\Openclaw\cache\GitSetup-2.46.0.exe'
$partial = $cache + '.partial'
$dir = Split-Path -Parent $cache
if (-not (Test-Path -LiteralPath $dir)) { New-Item -ItemType Directory -Force -Path $dir | Out-Null }
if (Test-Path -LiteralPath $cache) {
  Write-Output ('Using cached Git installer at ' + $cache)
} else {
  Remove-Item -LiteralPath $partial -Force -ErrorAction SilentlyContinue
  Write-Output ('Downloading ' + 'https://github.com/git-for-windows/git/releases/download/v2.46.0.windows.1/Git-2.46.0-64-bit.exe')
  Invoke-WebRequest -Uri 'https://github.com/git-for-windows/git/releases/download/v2.46.0.windows.1/Git-2.46.0-64-bit.exe' -OutFile $partial -UseBasicParsing
  Move-Item -LiteralPath $partial -Destination $cache -Force
}
$sig = Get-AuthenticodeSignature -LiteralPath $cache
if ($sig.Status -ne 'Valid') {
  Remove-Item -LiteralPath $cache -Force -ErrorAction SilentlyContinue
  Write-Output ('Signature check failed for ' + $cache + ': ' + $sig.Status)
  exit 1
}
Write-Output ('Running ' + $cache + ' (silent)')
$p = Start-Process -FilePath $cache -ArgumentList @('/VERYSILENT', '/SUPPRESSMSGBOXES', '/NORESTART', '/NOCANCEL', '/SP-', '/CURRENTUSER') -Wait -PassThru
Write-Output ('Git installer exit: ' + $p.ExitCode)
if ($p.ExitCode -eq 0) { exit 0 }
exit $p.ExitCode
