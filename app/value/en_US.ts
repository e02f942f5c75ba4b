<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>BrightcastDialog</name>
    <message>
        <source>STRING_APP_NAME</source>
        <translation>Beamora</translation>
    </message>
    <message>
        <source>STRING_APP_NAME_TITLE</source>
        <translation>Zarvo Box - Beamora</translation>
    </message>
    <message>
        <source>STRING_INPUT_HINT</source>
        <translation>Enter The Projection Code</translation>
    </message>
    <message>
        <source>STRING_NORMAL</source>
        <translation>Desktop</translation>
    </message>
    <message>
        <source>STRING_NO_STREAM</source>
        <translation>Document</translation>
    </message>
    <message>
        <source>STRING_NORMAL_PROJECTION</source>
        <translation>Desktop Projection</translation>
    </message>
    <message>
        <source>STRING_NO_STREAM_PROJECTION</source>
        <translation>Document Projection</translation>
    </message>
    <message>
        <source>STRING_CHOOSE_FILE</source>
        <translation>+Choose Document</translation>
    </message>
    <message>
        <source>STRING_DOCUMENT_ALREADY_CHOOSE</source>
        <translation>Document has been choosed:</translation>
    </message>
    <message>
        <source>STRING_DOCUMENT_SIZE_TOO_LARGE</source>
        <translation>Not support more than 15M documents</translation>
    </message>
    <message>
        <source>STRING_TRANSFER_FILE_OK</source>
        <translation>Document transfer success</translation>
    </message>
    <message>
        <source>STRING_TRANSFER_FILE_FAILED</source>
        <translation>Document transfer failed</translation>
    </message>
    <message>
        <source>STRING_NO_CHOOSE_FILE</source>
        <translation>One document should be choosed</translation>
    </message>
    <message>
        <source>STRING_IS_UNDER_CONNECTING</source>
        <translation>Connecting...</translation>
    </message>
    <message>
        <source>STRING_PROJECTION_VERFCODE_FORMAT_WRONG</source>
        <translation>Code len is 5!</translation>
    </message>
    <message>
        <source>STRING_PROJECTION_VERFCODE_SAME</source>
        <translation>Don't enter the same code</translation>
    </message>
    <message>
        <source>STRING_PROCESS_FILE_FAILED</source>
        <translation>Document process failed</translation>
    </message>
    <message>
        <source>STRING_PROJECTION_FAIED</source>
        <translation>Projection failed</translation>
    </message>
    <message>
        <source>STRING_PROJECTION_FAILED_NO_TV_FOUND</source>
        <translation>No TV found!</translation>
    </message>
    <message>
        <source>STRING_PROJECTION_FAILED_TV_REJECTION</source>
        <translation>Projection is rejected!</translation>
    </message>
    <message>
        <source>STRING_PROJECTION_FAILED_TV_BUSY</source>
        <translation>TV is used by other pc</translation>
    </message>
    <message>
        <source>STRING_DOCUMENT_IS_UNDER_PROCESS</source>
        <translation>Document is under processing: </translation>
    </message>
    <message>
        <source>STRING_STOP_PROJECTION</source>
        <translation>Disconnect</translation>
    </message>
</context>
<context>
    <name>NoStreamProjectionDialog</name>
    <message>
        <source>STRING_PRE_PAGE</source>
        <translation>Pre Page</translation>
    </message>
    <message>
        <source>STRING_NEXT_PAGE</source>
        <translation>Next Page</translation>
    </message>
    <message>
        <source>STRING_COMMENT</source>
        <translation>Comment</translation>
    </message>
    <message>
        <source>STRING_LOCAL_PRE_PAGE</source>
        <translation>Local Pre Page</translation>
    </message>
    <message>
        <source>STRING_LOCAL_NEXT_PAGE</source>
        <translation>Local Next Page</translation>
    </message>
</context>
<context>
    <name>SharedUpdater</name>
    <message>
        <source>STRING_NEW_VERSION_AVAILABLE</source>
        <translation>Version %1 is available (this is %2).</translation>
    </message>
    <message>
        <source>STRING_OK</source>
        <translation>OK</translation>
    </message>
</context>
</TS>
