-- Bodies stored before reading opened OpenPGP carry no OpenPGP state, and only bodies with that
-- state are forgotten when keys change: signed and encrypted mail stored then would never be read
-- again. They go now, so the next fetch reads them with their keys; the body trigger clears the
-- message's body and file marks with them.
DELETE FROM bodies
  WHERE pgp_json IS NULL
    AND (attachments_json LIKE '%application/pgp-encrypted%'
      OR attachments_json LIKE '%application/pgp-signature%'
      OR text LIKE '%-----BEGIN PGP MESSAGE-----%');
