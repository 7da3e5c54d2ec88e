#!/bin/sh
# Checks the dynamic symbols that liblumastrel.so defines: every exported
# function of the public interface is there, and nothing else is, except the
# four JSON wrapper classes.
set -eu
lib=$1
expected="InitSvrModule QVIX_AES_Decrypt QVIX_AES_Encrypt QVIX_AdjustFluency QVIX_AudioDec
QVIX_Cleanup QVIX_DownloadByRecordFile QVIX_DownloadByTime QVIX_DownloadFile QVIX_FastPlayBack
QVIX_GetBackupGainMap QVIX_GetBmpDataByJ7 QVIX_GetDevConfig QVIX_GetDownloadPos
QVIX_GetHeatMapsDirectly QVIX_GetHeatmapByCGI QVIX_GetLastError QVIX_GetNucRawData
QVIX_GetStateUpgradeEx QVIX_GetStatiscFlux QVIX_Init QVIX_LoginEx QVIX_Logout
QVIX_OperateFaceRecognitionDB QVIX_PlayBackByRecordFileEx QVIX_PlayBackByTimeEx
QVIX_PostHttpRequest QVIX_QueryDevState QVIX_QuerySystemInfo QVIX_RealLoadPictureEx
QVIX_RealPlayEx QVIX_RecordStart QVIX_RecordStop QVIX_SeekPlayBack QVIX_SendCGIRequest
QVIX_SendHttpRequest QVIX_SetAutoReconnect QVIX_SetCustomerInfo QVIX_SetDVRMessCallBack
QVIX_SetDeviceMode QVIX_SetDisconnectCallBack QVIX_SetNetworkParam QVIX_StartListenEx
QVIX_StartTalkEx QVIX_StopCGIRequest QVIX_StopDownload QVIX_StopListen QVIX_StopLoadPic
QVIX_StopPlayBack QVIX_StopRealPlayEx QVIX_StopTalkEx QVIX_StopUpgrader QVIX_SyncRequest
QVIX_TalkSendData QVIX_TemperCorrection QVIX_Trans2base24Data QVIX_UpgraderOnline
QVIX_UploadFile"

symbols=$(nm -D --defined-only "$lib" | awk '{print $NF}')
[ -n "$symbols" ] || { echo "no dynamic symbols in $lib"; exit 1; }
status=0
count=0
for name in $expected; do
    count=$((count + 1))
    echo "$symbols" | grep -qx "$name" || { echo "missing export: $name"; status=1; }
done
[ "$count" -eq 58 ] || { echo "expected list holds $count names"; status=1; }

wrapper='^(typeinfo (name )?for |vtable for )?Json::(FastWriterWrapper|StyledWriterWrapper|ReaderWrapper|MemberNames)(::|$)'
for sym in $symbols; do
    case "$sym" in
        QVIX_*|InitSvrModule)
            echo "$expected" | tr ' ' '\n' | grep -qx "$sym" || { echo "unexpected export: $sym"; status=1; } ;;
        *)
            plain=$(echo "$sym" | c++filt)
            echo "$plain" | grep -Eq "$wrapper" || { echo "unexpected export: $sym ($plain)"; status=1; } ;;
    esac
done
[ "$status" -eq 0 ] && echo "liblumastrel.so exports the $count functions and the JSON wrappers only"
exit $status
