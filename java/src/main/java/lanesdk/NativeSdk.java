package lanesdk;

import com.sun.jna.Callback;
import com.sun.jna.Native;
import com.sun.jna.NativeLibrary;
import com.sun.jna.Pointer;
import com.sun.jna.ptr.IntByReference;
import com.sun.jna.ptr.PointerByReference;

/**
 * The exports every compatible library has (its 1.0 interface), bound with JNA's direct
 * mapping, the cheapest call path, once {@link LoadedLibrary} has found the library. Texts go
 * in as zero-terminated UTF-8 byte arrays ({@link CText}), never through JNA's string encoding.
 */
final class NativeSdk {
    private NativeSdk() {}

    /** SDK_TextCallback. */
    interface TextCallback extends Callback {
        void invoke(Pointer text, int length);
    }

    /** SDK_DeviceTextCallback. */
    interface DeviceTextCallback extends Callback {
        void invoke(Pointer deviceId, Pointer text, int length);
    }

    /** SDK_ConnectionCallback. */
    interface ConnectionCallback extends Callback {
        void invoke(int type, int status, short socketId, Pointer peerIp, int port);
    }

    /** SDK_DeviceFoundCallback. */
    interface DeviceFoundCallback extends Callback {
        void invoke(Pointer text);
    }

    /** Binds the methods below to the library; throws UnsatisfiedLinkError when one is missing. */
    static void bind(NativeLibrary library) {
        Native.register(NativeSdk.class, library);
    }

    static native int SDK_Init(TextCallback discovery, DeviceTextCallback auth,
            DeviceTextCallback status, DeviceTextCallback inRecord, DeviceTextCallback outRecord,
            DeviceTextCallback charge, DeviceTextCallback busEvent, boolean enableUdp);

    static native int SDK_Exit();

    static native Pointer SDK_GetVersion();

    static native void SetConnectionNotifyCallback(ConnectionCallback callback);

    static native void SetDevFoundCallback(DeviceFoundCallback callback);

    static native int SetToolAllowedPeers(byte[] peers);

    static native int setRemainCarportInfo(byte[] deviceId, int count, int timeout);

    static native int SendAuthResult(byte[] deviceId, byte[] json, int timeout);

    static native int CapturePhoto(byte[] deviceId, PointerByReference buffer,
            IntByReference length, int timeout);

    static native void DataFree(PointerByReference buffer);

    static native int RemoteOperateGateOpen(byte[] deviceId, int timeout);

    static native int RemoteOperateGateClose(byte[] deviceId, int timeout);

    static native int DisplayAndSoundControl(byte[] deviceId, byte[] json, int timeout);

    static native int DeviceRestart(byte[] deviceId, int timeout);

    static native int SynchronizeTime(byte[] deviceId, int timeout);

    static native int SetHttpParam(byte[] deviceId, byte[] url, int timeout);

    static native int RequestPayInfo(byte[] deviceId, byte[] json, int timeout);

    static native int RequestTicketInfo(byte[] deviceId, byte[] json, int timeout);

    static native int CancelBusEvent(byte[] deviceId, byte[] json, int timeout);

    static native int ControllEmptyDisplayData(byte[] deviceId, byte[] json, int timeout);

    static native int SetDeviceVolume(byte[] deviceId, int volume, int timeout);

    static native int SetIOType(byte[] deviceId, int ioType, int timeout);

    static native int SetNoPlateUrl(byte[] deviceId, byte[] url, int mode, int scanTime,
            int timeout);

    static native int SearchAllDevice();

    static native int ChangeMasterIp(byte[] mac, byte[] masterIp, int timeout);

    static native int ChangeDeviceIp(byte[] mac, byte[] netMask, byte[] gatewayIp,
            byte[] deviceIp, int timeout);

    static native int SetSubDevIpPool(byte[] deviceId, byte[] netAddress, byte[] netMaskCode,
            byte[] ipList, int timeout);
}
