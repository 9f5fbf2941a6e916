$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
$cache = 'C:\Users\Ana O''Neil\AppData\Local\Tolvane\Openclaw\cache\LemonadeSetup-v10.6.0.msi'
$partial = $cache + '.partial'
$dir = Split-Path -Parent $cache
if (-not (Test-Path -LiteralPath $dir)) { New-Item -ItemType Directory -Force -Path $dir | Out-Null }
if (Test-Path -LiteralPath $cache) {
  Write-Output ('Using cached Lemonade installer at ' + $cache)
} else {
  Remove-Item -LiteralPath $partial -Force -ErrorAction SilentlyContinue
  Write-Output ('Downloading ' + 'https://github.com/lemonade-sdk/lemonade/releases/download/v10.6.0/lemonade.msi')
  Invoke-WebRequest -Uri 'https://github.com/lemonade-sdk/lemonade/releases/download/v10.6.0/lemonade.msi' -OutFile $partial -UseBasicParsing
  Move-Item -LiteralPath $partial -Destination $cache -Force
}
$sig = Get-AuthenticodeSignature -LiteralPath $cache
if ($sig.Status -ne 'Valid') {
  Remove-Item -LiteralPath $cache -Force -ErrorAction SilentlyContinue
  Write-Output ('Signature check failed for ' + $cache + ': ' + $sig.Status)
  exit 1
}
Write-Output ('Running ' + $cache + ' (silent)')
$p = Start-Process -FilePath 'msiexec.exe' -ArgumentList @('/i', ('"' + $cache + '"'), '/qn', '/norestart') -Wait -PassThru
Write-Output ('Installer exit: ' + $p.ExitCode)
if ($p.ExitCode -eq 0 -or $p.ExitCode -eq 1641 -or $p.ExitCode -eq 3010) { exit 0 }
exit $p.ExitCode
