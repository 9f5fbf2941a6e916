$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
$file = Join-Path $env:TEMP ('LemonadeSetup-' + [guid]::NewGuid().ToString('N') + '.msi')
Write-Output ('Downloading ' + 'https://github.com/lemonade-sdk/lemonade/releases/download/v10.6.0/lemonade.msi')
Invoke-WebRequest -Uri 'https://github.com/lemonade-sdk/lemonade/releases/download/v10.6.0/lemonade.msi' -OutFile $file -UseBasicParsing
$sig = Get-AuthenticodeSignature -LiteralPath $file
if ($sig.Status -ne 'Valid') {
  Remove-Item -LiteralPath $file -Force -ErrorAction SilentlyContinue
  Write-Output ('Signature check failed for ' + $file + ': ' + $sig.Status)
  exit 1
}
Write-Output ('Running ' + $file + ' (silent)')
$p = Start-Process -FilePath 'msiexec.exe' -ArgumentList @('/i', ('"' + $file + '"'), '/qn', '/norestart') -Wait -PassThru
Remove-Item -LiteralPath $file -Force -ErrorAction SilentlyContinue
Write-Output ('Installer exit: ' + $p.ExitCode)
if ($p.ExitCode -eq 0 -or $p.ExitCode -eq 1641 -or $p.ExitCode -eq 3010) { exit 0 }
exit $p.ExitCode
